/* scan.rexx: prints one line per message of a mailbox: its number, size,
 * whole unique identifier (ready to paste into the ZuUidl functions), sender
 * and subject. Sender and subject come from the header lines, folded lines
 * joined and RFC 2047 encoded words (=?UTF-8?Q?Caf=C3=A9?=, Q and B
 * encodings, UTF-8 and ISO-8859-1) decoded; the output is UTF-8. A message
 * whose header cannot be read is shown with the reason, and the exit code
 * is then 1.
 *
 * usage: regina ./scan.rexx [--mailbox NAME] [--module PATH] <maildir>
 *   --mailbox NAME  the mailbox to scan: INBOX (the default) or a folder
 *                   such as Sent
 *   --module PATH   the package to load: the full path of a libzuvovade.so,
 *                   for a build that is not installed (default: zuvovade,
 *                   the installed package)
 * Paths cannot hold blanks.
 */
options NOEXT_COMMANDS_AS_FUNCS
parse arg rest
mailbox = ''
module = 'zuvovade'
paths.0 = 0
do while rest \= ''
  parse var rest word rest
  select
    when word == '--mailbox' | word == '--module' then do
      parse var rest given rest
      if given == '' | left(given, 2) == '--' then call usage word 'needs a value'
      if word == '--mailbox' then mailbox = given
      else module = given
    end
    when left(word, 1) == '-' then call usage 'unknown option' word
    otherwise do
      n = paths.0 + 1
      paths.n = word
      paths.0 = n
    end
  end
end
if paths.0 \= 1 then call usage 'give the Maildir, and nothing else'
maildir = paths.1
shown = mailbox
if shown == '' then shown = 'INBOX'

call RxFuncAdd 'ZuMailLoadFuncs', module, 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

/* Sizes and identifiers of all messages in one call. */
answer = ZuListMail(mailbox, maildir, 'msg.')
if left(answer, 3) \= 'OK.' then do
  call failed 'Mailbox' shown 'of' maildir, answer
  if left(answer, 2) == '2 ' then
    say 'Is' maildir 'a Maildir (cur/, new/, tmp/), and does it hold mailbox' shown'?'
  exit 1
end

say 'Mailbox' shown 'of' maildir':' msg.0 'messages'
width = length('identifier')
do n = 1 to msg.0
  parse var msg.n size.n . . uid.n
  width = max(width, length(uid.n))
end
fromWidth = 26
say right('#', 4) right('size', 8)'  'left('identifier', width)'  ' ||,
    left('from', fromWidth)'  subject'
failures = 0
do n = 1 to msg.0
  answer = ZuUidlRetrHead(mailbox, maildir, 'head.', uid.n)
  if answer \= 'OK. Headers retrieved.' then do
    /* Another program may have deleted it since the listing. */
    call failed right(n, 4) right(size.n, 8)'  'uid.n, answer
    failures = failures + 1
    iterate
  end
  from = readable(headerField('From'))
  subject = readable(headerField('Subject'))
  say right(n, 4) right(size.n, 8)'  'left(uid.n, width)'  'fit(from, fromWidth)'  'subject
end
exit failures > 0

usage:
  say 'scan.rexx:' arg(1)
  say 'usage: scan.rexx [--mailbox NAME] [--module PATH] <maildir>'
  exit 2

/* Shows a failed call's answer and why it failed. ZuMailError describes the
 * most recent call, so this runs before any other call of the package. */
failed: procedure
  parse arg what, answer
  say what':' answer
  why = ZuMailError()
  if why \== '' then say '  'why
  return

/* The value of a header field, with folded continuation lines joined. */
headerField: procedure expose head.
  parse arg wanted
  value = ''
  found = 0
  do i = 1 to head.0
    line = head.i
    if found then do
      if left(line, 1) \= ' ' & left(line, 1) \= '09'x then leave
      value = value strip(translate(line, ' ', '09'x))
      iterate
    end
    parse var line name ':' rest
    if translate(name) = translate(wanted) then do
      found = 1
      value = strip(rest)
    end
  end
  return value

/* A header value for the terminal: encoded words decoded, control
 * characters (a decoded word may hold any byte) made blanks. */
readable: procedure
  parse arg text
  controls = xrange('00'x, '1F'x) || '7F'x
  return translate(decodeWords(text), copies(' ', length(controls)), controls)

/* The text with its RFC 2047 encoded words decoded. Blanks between two
 * encoded words go, as the RFC asks, so a text split over several words
 * joins up again. What is not a well-formed encoded word in a known
 * charset stays as it is. */
decodeWords: procedure
  parse arg text
  out = ''
  afterWord = 0
  do forever
    start = pos('=?', text)
    if start = 0 then leave
    word = encodedWord(substr(text, start))
    if word == '' then do
      out = out || left(text, start + 1)
      text = substr(text, start + 2)
      afterWord = 0
      iterate
    end
    parse var word used ':' decoded
    between = left(text, start - 1)
    if \afterWord | verify(between, '2009'x) > 0 then out = out || between
    out = out || decoded
    text = substr(text, start + used)
    afterWord = 1
  end
  return out || text

/* For a text that starts with an encoded word =?charset?encoding?data?=:
 * the word's length, a colon and its text in UTF-8; '' if the text starts
 * with no word this can decode. */
encodedWord: procedure
  parse arg text
  rest = substr(text, 3)
  mark = pos('?', rest)
  if mark < 2 | substr(rest, mark + 2, 1) \== '?' then return ''
  charset = translate(left(rest, mark - 1))
  parse var charset charset '*' .          /* RFC 2231 adds *language */
  encoding = translate(substr(rest, mark + 1, 1))
  finish = pos('?=', rest, mark + 3)
  if finish = 0 then return ''
  data = substr(rest, mark + 3, finish - mark - 3)
  if verify(data, '2009'x, 'M') > 0 then return ''
  select
    when encoding == 'Q' then bytes = decodeQ(data)
    when encoding == 'B' then bytes = decodeB(data)
    otherwise return ''
  end
  if bytes == '?' then return ''
  bytes = substr(bytes, 2)
  select
    when wordpos(charset, 'UTF-8 UTF8 US-ASCII') > 0 then decoded = bytes
    when wordpos(charset, 'ISO-8859-1 ISO8859-1 ISO_8859-1 LATIN1 L1') > 0 then
      decoded = latin1ToUtf8(bytes)
    otherwise return ''
  end
  return finish + 3':'decoded

/* Decoders answer '?' for malformed data, or '=' followed by the bytes. */
decodeQ: procedure
  parse arg data
  out = '='
  i = 1
  do while i <= length(data)
    c = substr(data, i, 1)
    select
      when c == '_' then out = out' '
      when c == '=' then do
        hex = substr(data, i + 1, 2)
        if length(hex) < 2 | verify(hex, '0123456789ABCDEFabcdef') > 0 then return '?'
        out = out || x2c(hex)
        i = i + 2
      end
      otherwise out = out || c
    end
    i = i + 1
  end
  return out

decodeB: procedure
  parse arg data
  digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
  data = strip(data, 'T', '=')
  if verify(data, digits) > 0 then return '?'
  bits = ''
  do i = 1 to length(data)
    bits = bits || right(x2b(d2x(pos(substr(data, i, 1), digits) - 1)), 6, '0')
  end
  /* Bits that make no whole byte are padding. */
  bits = left(bits, length(bits) - length(bits) // 8)
  if bits == '' then return '='
  return '=' || x2c(b2x(bits))

latin1ToUtf8: procedure
  parse arg bytes
  out = ''
  do i = 1 to length(bytes)
    c = substr(bytes, i, 1)
    select
      when c << '80'x then out = out || c
      when c << 'C0'x then out = out || 'C2'x || c
      otherwise out = out || 'C3'x || d2c(c2d(c) - 64)
    end
  end
  return out

/* The text cut or padded to `width` characters; a UTF-8 character is never
 * cut in two (a byte 80-BF continues the character before it). */
fit: procedure
  parse arg text, width
  count = 0
  do i = 1 to length(text)
    c = substr(text, i, 1)
    if c << '80'x | \(c << 'C0'x) then do
      if count = width then return left(text, i - 1)
      count = count + 1
    end
  end
  return text || copies(' ', width - count)
