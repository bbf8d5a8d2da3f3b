/* scan.rexx: prints one line per message of a mailbox: its number, size,
 * unique identifier, sender and subject, taken from the header lines.
 *
 * usage: regina ./scan.rexx <maildir> [mailbox]
 */
options NOEXT_COMMANDS_AS_FUNCS
parse arg maildir mailbox .
if maildir = '' then do
  say 'usage: scan.rexx <maildir> [mailbox]'
  exit 2
end

call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

answer = ZuUidlMail(mailbox, maildir, 'uid.')
if left(answer, 3) \= 'OK.' then do
  say answer
  exit 1
end

say right('#', 4) right('size', 7) ' ' left('identifier', 28) left('from', 26) 'subject'
do n = 1 to uid.0
  size = ZuRetrSize(mailbox, maildir, n)
  answer = ZuRetrHead(mailbox, maildir, 'head.', n)
  if answer \= 'OK. Headers retrieved.' then do
    /* Another program may have deleted it since the listing. */
    say right(n, 4) answer
    iterate
  end
  say right(n, 4) right(size, 7) ' ' left(uid.n, 28) left(headerField('From'), 26),
      headerField('Subject')
end
exit 0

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
