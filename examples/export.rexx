/* export.rexx: copies every message of a mailbox to <identifier>.eml files
 * in a folder, byte for byte; with "delete" each message is removed right
 * after its copy is safely on disk.
 *
 * usage: regina ./export.rexx <maildir> <folder> [delete] [mailbox]
 */
options NOEXT_COMMANDS_AS_FUNCS
parse arg maildir folder option mailbox .
if maildir = '' | folder = '' then do
  say 'usage: export.rexx <maildir> <folder> [delete] [mailbox]'
  exit 2
end
if translate(option) = 'INBOX' & mailbox = '' then do
  mailbox = option
  option = ''
end
deleting = translate(option) = 'DELETE'

call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

answer = ZuUidlMail(mailbox, maildir, 'uid.')
if left(answer, 3) \= 'OK.' then do
  say answer
  exit 1
end

failed = 0
do i = 1 to uid.0
  /* By identifier, not number: another program may change the mailbox
   * while the export runs. */
  target = folder'/'uid.i'.eml'
  if deleting then answer = ZuUidlRetrMailFile(mailbox, maildir, target, uid.i, 'delete')
  else answer = ZuUidlRetrMailFile(mailbox, maildir, target, uid.i)
  if answer \= 'OK. Mail retrieved.' then do
    say uid.i':' answer
    failed = failed + 1
  end
end
if deleting then say 'Exported and deleted' uid.0 - failed 'of' uid.0 'messages'
else say 'Exported' uid.0 - failed 'of' uid.0 'messages'
exit failed > 0
