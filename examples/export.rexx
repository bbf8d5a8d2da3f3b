/* export.rexx: copies every message of a mailbox to <identifier>.eml files
 * in a folder, byte for byte. A file that is already there is never
 * replaced: its message is counted as skipped (and, with --delete, kept).
 *
 * usage: regina ./export.rexx [--delete] [--mailbox NAME] [--module PATH] <maildir> <folder>
 *   --delete        delete each message once its copy is safely on disk
 *   --mailbox NAME  the mailbox to export: INBOX (the default) or a folder
 *                   such as Sent
 *   --module PATH   the package to load: the full path of a libzuvovade.so,
 *                   for a build that is not installed (default: zuvovade,
 *                   the installed package)
 * Paths cannot hold blanks.
 */
options NOEXT_COMMANDS_AS_FUNCS
parse arg rest
deleting = 0
mailbox = ''
module = 'zuvovade'
paths.0 = 0
do while rest \= ''
  parse var rest word rest
  select
    when word == '--delete' then deleting = 1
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
if paths.0 \= 2 then call usage 'give the Maildir and the folder, and nothing else'
maildir = paths.1
folder = paths.2
shown = mailbox
if shown == '' then shown = 'INBOX'

call RxFuncAdd 'ZuMailLoadFuncs', module, 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

answer = ZuUidlMail(mailbox, maildir, 'uid.')
if left(answer, 3) \= 'OK.' then do
  call failed 'Mailbox' shown 'of' maildir, answer
  if left(answer, 2) == '2 ' then
    say 'Is' maildir 'a Maildir (cur/, new/, tmp/), and does it hold mailbox' shown'?'
  exit 1
end

exported = 0
skipped = 0
failures = 0
do i = 1 to uid.0
  target = folder'/'uid.i'.eml'
  /* The package's copy replaces a target whole; this check keeps an
   * existing file. Nothing else should write into the folder meanwhile. */
  if stream(target, 'c', 'query exists') \== '' then do
    say uid.i': skipped,' target 'exists'
    skipped = skipped + 1
    iterate
  end
  /* By identifier, not number: another program may change the mailbox
   * while the export runs. */
  if deleting then answer = ZuUidlRetrMailFile(mailbox, maildir, target, uid.i, 'delete')
  else answer = ZuUidlRetrMailFile(mailbox, maildir, target, uid.i)
  if answer == 'OK. Mail retrieved.' then exported = exported + 1
  else do
    call failed uid.i, answer
    failures = failures + 1
  end
end
if deleting then done = 'exported and deleted'
else done = 'exported'
say 'Mailbox' shown 'of' maildir': of' uid.0 'messages,' exported done',',
    skipped 'skipped (file exists),' failures 'failed'
exit failures > 0

usage:
  say 'export.rexx:' arg(1)
  say 'usage: export.rexx [--delete] [--mailbox NAME] [--module PATH] <maildir> <folder>'
  exit 2

/* Shows a failed call's answer and why it failed. ZuMailError describes the
 * most recent call, so this runs before any other call of the package. */
failed: procedure
  parse arg what, answer
  say what':' answer
  why = ZuMailError()
  if why \== '' then say '  'why
  return
