/* pop3d.rexx: a POP3 service (RFC 1939, with CAPA from RFC 2449) for one
 * mailbox, on standard input and output.
 *
 * usage: regina /path/to/pop3d.rexx [--mailbox NAME] [--module PATH] <maildir> [mailbox]
 *
 *   --mailbox NAME  the mailbox to serve: INBOX (the default) or a folder
 *                   such as Lists; it may also follow the Maildir
 *   --module PATH   the package to load: the full path of a libzuvovade.so,
 *                   for a build that is not installed (default: zuvovade)
 * Options may come before or after the other arguments. Paths cannot hold
 * blanks.
 *
 * Whatever starts it has already authenticated the connection and runs it
 * as the mailbox's owner: ssh, a mail fetcher's plugin command, inetd or a
 * socket unit. It opens no socket and checks no password, so it greets and
 * takes USER and PASS as they come.
 *
 * The message list is fixed when the session starts: message numbers name
 * the identifiers listed then, and every message is reached by its
 * identifier, so other programs may deliver, flag and delete meanwhile. A
 * message that has gone since answers -ERR (DELE asks only for a message
 * the session has not just read, and a RETR answer made ready ahead, see
 * below, is sent as the message was read). DELE only marks; the marked
 * messages are deleted, by identifier and in one call, when the client says
 * QUIT. A session that ends any other way deletes nothing.
 *
 * A message is sent as the package reads it as text: carriage returns are
 * dropped, a Ctrl-Z that ends the file is dropped, NUL bytes are sent like
 * any other byte, and every line goes out with CR LF, a line that starts
 * with '.' with one more '.' in front. Sizes count the octets as sent,
 * without those added dots. Only reading a message tells its size, so STAT and LIST read
 * every message once; each size is kept for the session.
 *
 * Fetching clients take the messages in order, one RETR after the other,
 * and spend longer on each message than the service needs to make it
 * ready: so after sending message n, the service reads message n + 1 and
 * makes its answer ready before it reads the next command, and a RETR of
 * it is answered at once.
 *
 * Regina 3.6 reads a variable of an expression wrong when a function
 * called later in the same expression assigns it (it takes the function's
 * result instead), so every function here is a procedure that changes no
 * variable of its caller; the routines that change the session are called
 * as statements.
 */
options NOEXT_COMMANDS_AS_FUNCS
signal on syntax name internalError
signal on novalue name internalError

cr = '0d'x
lf = '0a'x
crlf = cr || lf
/* RFC 2449: a command line is at most 255 octets with its CR LF. */
longestCommand = 253
/* The package hands a longer line over in pieces of exactly this length. */
longestPiece = 4095
/* Output is collected into writes of about this size: Regina writes every
 * charout at once, and appending to a long string copies all of it. */
writeSize = 4096
printable = xrange('21'x, '7e'x)
commandBytes = printable || ' '
notPresent = '5 Error: Message not present.'
retrievedMail = 'OK. Mail retrieved.'

parse arg rest
module = 'zuvovade'
mailbox = ''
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
/* A plugin command line names a folder after the Maildir. */
if paths.0 = 2 & mailbox == '' then mailbox = paths.2
else if paths.0 \= 1 then call usage 'give the Maildir and at most one mailbox'
maildir = paths.1

call RxFuncAdd 'ZuMailLoadFuncs', module, 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

answer = ZuUidlMail(mailbox, maildir, 'uid.')
if left(answer, 3) \== 'OK.' then do
  call reply '-ERR cannot open the mailbox:' answer
  exit 1
end
count = uid.0
marked. = 0
markedCount = 0
/* 1 once RETR or TOP has read the message in this session. */
read. = 0
/* '' until the size is learned; a message that had gone by then counts
 * 0 octets. */
size. = ''
/* The message whose RETR answer is ready in ready.1 to ready.<ready.0>,
 * or 0. */
readyFor = 0
ready.0 = 0

call reply '+OK POP3 service ready'
do forever
  line = readCommand(longestCommand)
  /* A line cut off by the end of the input is no command. */
  if right(line, 1) \== lf then exit 0
  line = left(line, length(line) - 1)
  if right(line, 1) == cr then line = left(line, length(line) - 1)
  if length(line) > longestCommand then do
    call reply '-ERR command line too long'
    iterate
  end
  parse var line keyword args
  keyword = translate(keyword)
  /* A password may hold any byte; it is never looked at. */
  if keyword \== 'PASS' & verify(line, commandBytes) > 0 then do
    call reply '-ERR a command is printable ASCII words separated by spaces'
    iterate
  end
  /* The commands a fetch sends for every message come first. */
  select
    when keyword == 'RETR' then call retr
    when keyword == 'DELE' then call dele
    when keyword == 'LIST' then call list
    when keyword == 'UIDL' then call uidl
    when keyword == 'STAT' then call stat
    when keyword == 'TOP'  then call top
    when keyword == 'RSET' then call rset
    when keyword == 'NOOP' then call noop
    when keyword == 'CAPA' then call capa
    when keyword == 'USER' then call user
    when keyword == 'PASS' then call pass
    when keyword == 'QUIT' then call quit
    when keyword == '' then call reply '-ERR no command given'
    otherwise call reply '-ERR unknown command'
  end
end

/* ------------------------------------------------------------ commands */

stat:
  if refusedArguments() then return
  call learnAllSizes
  call reply '+OK' count - markedCount totalSize()
  return

list:
  if args = '' then do
    call learnAllSizes
    out = '+OK' count - markedCount 'messages (' || totalSize() 'octets)' || crlf
    do n = 1 to count
      if \marked.n then out = collect(out, n size.n)
    end
    call charout , out || '.' || crlf
    return
  end
  n = messageArgument(args)
  if n = 0 then return
  call learnSize n
  if size.n == 0 then
    if ZuUidlRetrSize(mailbox, maildir, uid.n) = -1 then do
      call reply '-ERR message' n 'is no longer in the mailbox'
      return
    end
  call reply '+OK' n size.n
  return

uidl:
  if args = '' then do
    out = '+OK unique-id listing follows' || crlf
    do n = 1 to count
      if \marked.n then out = collect(out, n uniqueId(uid.n))
    end
    call charout , out || '.' || crlf
    return
  end
  n = messageArgument(args)
  if n = 0 then return
  call reply '+OK' n uniqueId(uid.n)
  return

retr:
  n = messageArgument(args)
  if n = 0 then return
  if readyFor \= n then do
    call retrieve n
    if \result then return
    call makeReady n
  end
  do k = 1 to ready.0
    call charout , ready.k
  end
  readyFor = 0
  call readAhead n + 1
  return

top:
  parse var args number bodyLines extra
  if bodyLines = '' | extra \= '' then do
    call reply '-ERR TOP needs a message number and a number of lines'
    return
  end
  if \isNumber(bodyLines) then do
    call reply '-ERR the number of lines must be a whole number of at most 9 digits'
    return
  end
  n = messageArgument(number)
  if n = 0 then return
  call sendTop n, bodyLines + 0
  return

/* A message the session has just read need not be looked for again: one
 * that another program deleted since is deleted all the same at QUIT. */
dele:
  n = messageArgument(args)
  if n = 0 then return
  if \read.n then
    if ZuUidlRetrSize(mailbox, maildir, uid.n) = -1 then do
      call reply '-ERR message' n 'is no longer in the mailbox'
      return
    end
  marked.n = 1
  markedCount = markedCount + 1
  call reply '+OK message' n 'marked for deletion'
  return

rset:
  if refusedArguments() then return
  marked. = 0
  markedCount = 0
  call reply '+OK' count 'messages'
  return

noop:
  if refusedArguments() then return
  call reply '+OK'
  return

capa:
  if refusedArguments() then return
  call charout , '+OK capability list follows' || crlf ||,
    'TOP' || crlf || 'USER' || crlf || 'UIDL' || crlf || 'PIPELINING' || crlf ||,
    'EXPIRE NEVER' || crlf || 'IMPLEMENTATION pop3d.rexx' || crlf || '.' || crlf
  return

/* The connection was authenticated before this service started. */
user:
  if words(args) \= 1 then call reply '-ERR USER needs one name'
  else call reply '+OK already authenticated'
  return

pass:
  if args == '' then call reply '-ERR PASS needs a password'
  else call reply '+OK already authenticated'
  return

/* Every marked message is deleted in one call, which flushes each
 * directory it changed once. A message another program deleted first
 * counts as deleted; if any other is still there, or the deletions may not
 * be on disk, RFC 1939 wants -ERR. */
quit:
  if refusedArguments() then return
  k = 0
  do n = 1 to count
    if marked.n then do
      k = k + 1
      gone.k = uid.n
    end
  end
  gone.0 = k
  answer = ZuExpungeMail(mailbox, maildir, 'gone.')
  if left(answer, 3) == 'OK.' then call reply '+OK' markedCount 'messages deleted'
  else call reply '-ERR some deleted messages not removed:' answer ZuMailError()
  exit 0

/* ------------------------------------------------------------ arguments */

/* Refuses a command that takes no arguments but got some. */
refusedArguments: procedure expose args keyword crlf
  if args = '' then return 0
  call reply '-ERR' keyword 'takes no arguments'
  return 1

/* The number of a message that is not marked for deletion, from the one
 * argument; else refuses the command and answers 0. */
messageArgument: procedure expose count marked. keyword crlf
  parse arg text
  if words(text) \= 1 then do
    call reply '-ERR' keyword 'needs one message number'
    return 0
  end
  /* As isNumber, written out: this runs for every command a fetch sends. */
  text = strip(text)
  if length(text) > 9 | verify(text, '0123456789') > 0 then do
    call reply '-ERR a message number is a whole number of at most 9 digits'
    return 0
  end
  n = text + 0
  if n < 1 | n > count then do
    call reply '-ERR no message' n 'in a mailbox of' count
    return 0
  end
  if marked.n then do
    call reply '-ERR message' n 'is marked for deletion'
    return 0
  end
  return n

/* Only digits: no sign, point, exponent or blank inside that REXX would
 * take in a number. */
isNumber: procedure
  text = strip(arg(1))
  return text \== '' & length(text) <= 9 & verify(text, '0123456789') = 0

/* ------------------------------------------------------------ messages */

/* Reads message msg into m. and answers 1; else answers -ERR to the
 * client and 0. */
retrieve:
  parse arg msg
  call readMessage msg
  if result then return 1
  if answer == notPresent then call reply '-ERR message' msg 'is no longer in the mailbox'
  else call reply '-ERR cannot read message' msg':' answer
  return 0

/* Reads message msg into m. and learns its size; answers 1 when it could,
 * with the package's answer in `answer` either way. */
readMessage:
  parse arg msg
  answer = ZuUidlRetrMail(mailbox, maildir, 'm.', uid.msg)
  if answer \== retrievedMail then return 0
  read.msg = 1
  if size.msg == '' then size.msg = sizeOfLines()
  return 1

/* Makes the RETR answer of message msg, read into m., ready. */
makeReady:
  parse arg msg
  call composeWhole '+OK' size.msg 'octets'
  readyFor = msg
  return

/* Makes message msg's RETR answer ready when it is one a client may still
 * ask for; nothing is said to the client, whatever happens. */
readAhead:
  parse arg msg
  if msg > count then return
  if marked.msg then return
  call readMessage msg
  if result then call makeReady msg
  return

/* Sends message n: the answer line, the header whole and at most
 * bodyLines lines of the body, then the final dot. */
sendTop:
  parse arg n, bodyLines
  call retrieve n
  if \result then return
  call sendLines '+OK top of message follows', bodyLines
  return

/* The lines are in m. as the package gives them: a file that ends with its
 * line end gives one more, empty, last piece, which is no line, and a
 * piece of the longest length runs on into the next one. */

/* The octets of the lines in m. as sent, each with CR LF. The pieces are
 * taken sixteen at a time, and only a group whose text reaches the longest
 * length can hold a piece that runs on, so nearly all mail needs one short
 * step for each line (a fetch of 10,000 messages spends most of its time
 * here and in composeWhole). */
sizeOfLines: procedure expose m. longestPiece crlf
  last = lastPiece()
  total = 0
  do j = 1 to last by 16
    /* Joining the pieces and taking one length is cheaper in Regina than
     * adding up their lengths. */
    text = ''
    do k = j to min(j + 15, last)
      text = text || m.k
    end
    if length(text) < longestPiece then total = total + length(text) + 2 * (k - j)
    else total = total + length(joined(j, k - 1, last))
  end
  return total

/* The pieces from..upto of m. as sent: each with CR LF but one of the
 * longest length, which runs on into the next; the last piece of all ends
 * its line whatever its length. */
joined: procedure expose m. longestPiece crlf
  parse arg from, upto, last
  text = ''
  do k = from to upto
    if length(m.k) = longestPiece & k < last then text = text || m.k
    else text = text || m.k || crlf
  end
  return text

lastPiece: procedure expose m.
  last = m.0
  if m.last == '' then return last - 1
  return last

/* Puts the first line, then the whole message in m., then the dot, as
 * sizeOfLines counts it, into ready. in writes of about writeSize:
 * sixteen pieces at a time joined with CR LF, a group that may hold a
 * piece that runs on joined piece by piece, and a dot doubled at the start
 * of every line. */
composeWhole: procedure expose m. longestPiece writeSize crlf ready.
  parse arg first
  last = lastPiece()
  w = 0
  out = first || crlf
  /* CR LF before the next group when it starts a line: the dots to
   * double are the ones after a CR LF. */
  lead = crlf
  do j = 1 to last by 16
    group = ''
    do k = j to min(j + 15, last)
      group = group || m.k || crlf
    end
    if length(group) >= longestPiece then group = joined(j, k - 1, last)
    group = changestr(crlf'.', lead || group, crlf'..')
    out = out || substr(group, length(lead) + 1)
    if right(group, 2) == crlf then lead = crlf
    else lead = ''
    if length(out) >= writeSize then do
      w = w + 1
      ready.w = out
      out = ''
    end
  end
  w = w + 1
  ready.w = out || '.' || crlf
  ready.0 = w
  return

/* Writes the first line, then the lines in m., the header whole and at most
 * bodyLines lines of the body (all for a negative number), then the dot. */
sendLines: procedure expose m. longestPiece writeSize crlf
  parse arg first, bodyLines
  out = first || crlf
  last = lastPiece()
  inBody = 0
  atStart = 1
  do j = 1 to last
    piece = m.j
    if atStart then do
      if inBody then do
        if bodyLines = 0 then leave
        bodyLines = bodyLines - 1
      end
      else if piece == '' then inBody = 1
      if left(piece, 1) == '.' then piece = '.' || piece
    end
    atStart = length(m.j) \= longestPiece | j = last
    if atStart then out = out || piece || crlf
    else out = out || piece
    if length(out) >= writeSize then do
      call charout , out
      out = ''
    end
  end
  call charout , out || '.' || crlf
  return

learnSize:
  parse arg n
  if size.n \== '' then return
  if ZuUidlRetrMail(mailbox, maildir, 'm.', uid.n) == retrievedMail then size.n = sizeOfLines()
  else size.n = 0
  return

learnAllSizes:
  do n = 1 to count
    if \marked.n then call learnSize n
  end
  return

totalSize: procedure expose count marked. size.
  total = 0
  do n = 1 to count
    if \marked.n then total = total + size.n
  end
  return total

/* RFC 1939 wants 1 to 70 octets from '!' to '~'. Maildir names nearly
 * always are; any other one is sent as a digest of its bytes, which stays
 * the same from session to session. */
uniqueId: procedure expose printable
  parse arg identifier
  if length(identifier) <= 70 & verify(identifier, printable) = 0 then return identifier
  return '~' || digest(identifier)

digest: procedure
  parse arg text
  numeric digits 20
  a = 5381
  b = length(text)
  do k = 1 to length(text)
    c = c2d(substr(text, k, 1))
    a = (a * 33 + c) // 4294967291
    b = (b * 131 + c) // 4294967279
  end
  return right(d2x(a), 8, '0') || right(d2x(b), 8, '0')

/* ------------------------------------------------------------ the line */

/* The next line as it came, with its LF; without one when the input ended
 * first. Bytes are read one at a time so that no client can make a line
 * grow without bound: past the longest length the rest of the line is
 * skipped, and what is kept is still too long to be taken. */
readCommand: procedure
  parse arg longest
  line = ''
  do longest + 2 until c == '0a'x | c == ''
    c = charin(, , 1)
    line = line || c
  end
  if c == '0a'x | c == '' then return line
  do until c == '0a'x | c == ''
    c = charin(, , 1)
  end
  return line || c

/* Appends a line to out and writes out once it has grown to writeSize. */
collect: procedure expose crlf writeSize
  parse arg out, text
  out = out || text || crlf
  if length(out) < writeSize then return out
  call charout , out
  return ''

/* The client learns that the service cannot start; whoever set it up reads
 * why on standard error. */
usage:
  call lineout 'stderr', 'pop3d.rexx:' arg(1)
  call lineout 'stderr', 'usage: pop3d.rexx [--mailbox NAME] [--module PATH] <maildir> [mailbox]'
  call reply '-ERR the service was started with wrong arguments'
  exit 2

reply: procedure expose crlf
  call charout , arg(1) || crlf
  return

/* A fault in this procedure ends the session without deleting anything. */
internalError:
  call lineout 'stderr', 'pop3d.rexx:' condition('C') 'at line' sigl':' condition('D')
  call reply '-ERR internal error; nothing was deleted'
  exit 1
