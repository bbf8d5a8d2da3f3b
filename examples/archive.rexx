/* archive.rexx: moves every message of a mailbox whose file was last
 * modified more than <days> days ago into a folder of the same Maildir,
 * making the folder first when it is missing. A moved message keeps its
 * file name, so its identifier and flags (read, answered, flagged) stay, and
 * its place (new/ or cur/) and modification time too: mail readers show it
 * as before, and the next run still sees its age.
 *
 * usage: regina ./archive.rexx [--mailbox NAME] [--module PATH] <maildir> <days> <folder>
 *   <days>          a whole number of days, 0 or more; a message is moved
 *                   when its file was modified before now - days * 86400
 *                   seconds
 *   <folder>        the mailbox to move into, such as Archive or
 *                   INBOX.Archive; not the mailbox being archived
 *   --mailbox NAME  the mailbox to archive: INBOX (the default) or a folder
 *                   such as Sent
 *   --module PATH   the package to load: the full path of a libzuvovade.so,
 *                   for a build that is not installed (default: zuvovade,
 *                   the installed package)
 * Paths cannot hold blanks. Exits 0 when every old message was moved, 1
 * when something failed (each failure is shown with its reason), 2 for
 * wrong arguments.
 */
options NOEXT_COMMANDS_AS_FUNCS
/* Modification times have ten digits; under the default of nine, the
 * arithmetic on them would be rounded to ten seconds. */
numeric digits 20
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
if paths.0 \= 3 then call usage 'give the Maildir, the number of days and the folder, and nothing else'
maildir = paths.1
days = paths.2
folder = paths.3
if \datatype(days, 'W') then call usage 'the number of days must be a whole number, not' days
if days < 0 then call usage 'the number of days must be 0 or more, not' days
shown = mailbox
if shown == '' then shown = 'INBOX'
if mailboxKey(folder) == mailboxKey(mailbox) then
  call usage 'the folder' folder 'is the mailbox being archived'

call RxFuncAdd 'ZuMailLoadFuncs', module, 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

/* The listing comes first: a wrong Maildir path stops here, before
 * ZuCreateMailbox would make a new Maildir there. */
answer = ZuListMail(mailbox, maildir, 'msg.')
if left(answer, 3) \= 'OK.' then do
  call failed 'Mailbox' shown 'of' maildir, answer
  if left(answer, 2) == '2 ' then
    say 'Is' maildir 'a Maildir (cur/, new/, tmp/), and does it hold mailbox' shown'?'
  exit 1
end

answer = ZuCreateMailbox(folder, maildir)
select
  when answer == 'OK. Mailbox created.' then say 'Created mailbox' folder 'of' maildir
  when answer == 'OK. Mailbox exists.' then nop
  otherwise do
    call failed 'Mailbox' folder 'of' maildir, answer
    exit 1
  end
end

cutoff = time('T') - days * 86400
say 'Mailbox' shown 'of' maildir': moving the messages modified before' stamp(cutoff),
    '(more than' days 'days ago) into' folder
moved = 0
kept = 0
failures = 0
do i = 1 to msg.0
  parse var msg.i size flags modified uid
  if modified >= cutoff then do
    kept = kept + 1
    iterate
  end
  /* By identifier, not number: another program may deliver or delete while
   * the archive runs, which shifts the numbers but not the identifiers. */
  answer = ZuUidlMoveMail(mailbox, maildir, uid, folder)
  if answer == 'OK. Mail moved.' then do
    say 'moved' uid '(modified' stamp(modified)')'
    moved = moved + 1
  end
  else do
    call failed uid, answer
    failures = failures + 1
  end
end
say 'Mailbox' shown 'of' maildir': of' msg.0 'messages,' moved 'moved into' folder',',
    kept 'kept (modified in the last' days 'days),' failures 'failed'
exit failures > 0

usage:
  say 'archive.rexx:' arg(1)
  say 'usage: archive.rexx [--mailbox NAME] [--module PATH] <maildir> <days> <folder>'
  exit 2

/* Shows a failed call's answer and why it failed. ZuMailError describes the
 * most recent call, so this runs before any other call of the package. */
failed: procedure
  parse arg what, answer
  say what':' answer
  why = ZuMailError()
  if why \== '' then say '  'why
  return

/* One text for each mailbox however it is named: INBOX, inbox and the empty
 * name are the Maildir itself, and INBOX.Archive is the folder Archive. The
 * folder INBOX.INBOX is not the Maildir, hence the leading period. */
mailboxKey: procedure
  parse arg name
  if name == '' | translate(name) == 'INBOX' then return ''
  if translate(left(name, 6)) == 'INBOX.' then name = substr(name, 7)
  return '.'name

/* A time in seconds since 1970 as YYYY-MM-DD hh:mm:ss UTC. */
stamp: procedure
  parse arg seconds
  if seconds < 0 then return seconds 'seconds since 1970'
  day = date('S', seconds % 86400 + date('B', '19700101', 'S'), 'B')
  second = seconds // 86400
  return left(day, 4)'-'substr(day, 5, 2)'-'right(day, 2),
         right(second % 3600, 2, '0')':'right(second // 3600 % 60, 2, '0')':' ||,
         right(second // 60, 2, '0') 'UTC'
