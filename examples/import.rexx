/* import.rexx: stores every .eml file of a folder into a Maildir as new
 * messages, in file-name order. The files themselves are not changed.
 *
 * usage: regina ./import.rexx <folder> <maildir> [mailbox]
 *   mailbox: INBOX (the default) or a folder such as Archive
 */
options NOEXT_COMMANDS_AS_FUNCS
parse arg folder maildir mailbox .
if folder = '' | maildir = '' then do
  say 'usage: import.rexx <folder of .eml files> <maildir> [mailbox]'
  exit 2
end

call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'
call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'
call ZuMailLoadFuncs

if SysFileTree(folder'/*.eml', 'files.', 'FO') \= 0 then do
  say 'Cannot list' folder
  exit 1
end
/* The directory gives its entries in no useful order. */
call SysStemSort 'files.'

failed = 0
do i = 1 to files.0
  answer = ZuStoreMail(mailbox, maildir, files.i)
  if answer \= 'OK. Mail stored.' then do
    say files.i':' answer
    failed = failed + 1
  end
end
say 'Imported' files.0 - failed 'of' files.0 'messages into' maildir
exit failed > 0
