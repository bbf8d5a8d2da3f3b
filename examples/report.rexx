/* report.rexx: prints, for every mailbox of a Maildir (INBOX, then its
 * folders in byte order), the number of messages, how many of them are
 * unread (have no S flag) and their total size in bytes, then a total line.
 * It only reads: the Maildir is not changed.
 *
 * usage: regina ./report.rexx [--module PATH] <maildir>
 *   --module PATH   the package to load: the full path of a libzuvovade.so,
 *                   for a build that is not installed (default: zuvovade,
 *                   the installed package)
 * Paths cannot hold blanks. Exits 0 when every mailbox was read, 1 when one
 * could not be (it is shown with its reason and left out of the total), 2
 * for wrong arguments.
 */
options NOEXT_COMMANDS_AS_FUNCS
/* Sizes add up past nine digits (1 GB is ten). */
numeric digits 20
parse arg rest
module = 'zuvovade'
paths.0 = 0
do while rest \= ''
  parse var rest word rest
  select
    when word == '--module' then do
      parse var rest given rest
      if given == '' | left(given, 2) == '--' then call usage word 'needs a value'
      module = given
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

call RxFuncAdd 'ZuMailLoadFuncs', module, 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

answer = ZuListMailboxes(maildir, 'box.')
if left(answer, 3) \= 'OK.' then do
  call failed 'Maildir' maildir, answer
  if left(answer, 2) == '2 ' then say 'Is' maildir 'a Maildir (cur/, new/, tmp/)?'
  exit 1
end

width = length('mailbox')
do b = 1 to box.0
  width = max(width, length(box.b))
end
say 'Maildir' maildir':' box.0 'mailboxes'
say left('mailbox', width) right('messages', 9) right('unread', 9) right('bytes', 14)
totalMessages = 0
totalUnread = 0
totalBytes = 0
failures = 0
do b = 1 to box.0
  answer = ZuListMail(box.b, maildir, 'msg.')
  if left(answer, 3) \= 'OK.' then do
    /* Another program may have removed the folder since it was listed. */
    call failed box.b, answer
    failures = failures + 1
    iterate
  end
  unread = 0
  bytes = 0
  do i = 1 to msg.0
    parse var msg.i size flags .
    bytes = bytes + size
    /* Flags are case-sensitive: a small s is a keyword, not Seen; a
     * message without flags has '-'. */
    if pos('S', flags) = 0 then unread = unread + 1
  end
  say left(box.b, width) right(msg.0, 9) right(unread, 9) right(bytes, 14)
  totalMessages = totalMessages + msg.0
  totalUnread = totalUnread + unread
  totalBytes = totalBytes + bytes
end
say copies('-', width + 34)
say left('total', width) right(totalMessages, 9) right(totalUnread, 9) right(totalBytes, 14)
exit failures > 0

usage:
  say 'report.rexx:' arg(1)
  say 'usage: report.rexx [--module PATH] <maildir>'
  exit 2

/* Shows a failed call's answer and why it failed. ZuMailError describes the
 * most recent call, so this runs before any other call of the package. */
failed: procedure
  parse arg what, answer
  say what':' answer
  why = ZuMailError()
  if why \== '' then say '  'why
  return
