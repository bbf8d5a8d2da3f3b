/* import.rexx: stores every .eml file of a folder into a Maildir as new
 * messages, in file-name order. The files themselves are not changed. A
 * Maildir or mailbox that is not there yet is made first (cur/, new/ and
 * tmp/, mode 0700); a directory that holds other things but no Maildir is
 * left alone, since a mistyped path such as a home directory should not get
 * cur/, new/ and tmp/.
 *
 * usage: regina ./import.rexx [--mailbox NAME] [--module PATH] <folder> <maildir>
 *   --mailbox NAME  the mailbox to store into: INBOX (the default) or a
 *                   folder such as Archive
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
if paths.0 \= 2 then call usage 'give the folder of .eml files and the Maildir, and nothing else'
folder = paths.1
maildir = paths.2
shown = mailbox
if shown == '' then shown = 'INBOX'

call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'
call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', module, 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

if SysFileTree(folder'/*.eml', 'files.', 'FO') \= 0 then do
  say 'Cannot list' folder
  exit 1
end
/* The directory gives its entries in no useful order. */
call SysStemSort 'files.'

answer = ZuNumMail('', maildir)
if left(answer, 3) \= 'OK.' then
  if holdsEntries(maildir) then do
    call failed 'Maildir' maildir, answer
    say maildir 'holds other files but is no Maildir (cur/, new/, tmp/): not made one'
    exit 1
  end
answer = ZuCreateMailbox(mailbox, maildir)
select
  when answer == 'OK. Mailbox created.' then say 'Created mailbox' shown 'of' maildir
  when answer == 'OK. Mailbox exists.' then nop
  otherwise do
    call failed 'Mailbox' shown 'of' maildir, answer
    exit 1
  end
end

stored = 0
failures = 0
do i = 1 to files.0
  answer = ZuStoreMail(mailbox, maildir, files.i)
  if answer == 'OK. Mail stored.' then do
    stored = stored + 1
    iterate
  end
  call failed files.i, answer
  failures = failures + 1
  /* The mailbox went away after it was made or found (another program
   * removed it): every other file would fail the same. */
  if left(answer, 2) == '2 ' then do
    say 'Is' maildir 'a Maildir (cur/, new/, tmp/), and does it hold mailbox' shown'?'
    leave
  end
end
say 'Imported' stored 'of' files.0 'messages into mailbox' shown 'of' maildir
exit failures > 0

usage:
  say 'import.rexx:' arg(1)
  say 'usage: import.rexx [--mailbox NAME] [--module PATH] <folder of .eml files> <maildir>'
  exit 2

/* Shows a failed call's answer and why it failed. ZuMailError describes the
 * most recent call, so this runs before any other call of the package. */
failed: procedure
  parse arg what, answer
  say what':' answer
  why = ZuMailError()
  if why \== '' then say '  'why
  return

/* Whether the path is a directory with anything in it, hidden entries too. */
holdsEntries: procedure
  parse arg path
  path = strip(path, 'T', '/')
  if path == '' then return 1
  return SysFileTree(path'/*', 'entries.', 'BO') == 0 & entries.0 > 0
