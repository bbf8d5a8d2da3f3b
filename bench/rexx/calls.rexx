/* One package function called again and again, for counting its system
   calls (tools/syscalls.py runs this under strace).
   regina ./calls.rexx FUNCTION MAILDIR CALLS [TARGET]
   Three calls first, so that the listing is kept and the library warmed
   up; then 'BEGIN' is written, CALLS calls are made, message n = 1, 2, ...
   (or its identifier) in turn, and 'END' is written. TARGET is the file
   that ZuRetrMailFile copies to. Every answer is checked, after the END. */
parse arg function dir count target .
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs

if left(ZuUidlMail('', dir, 'U.'), 3) \== 'OK.' then call fail 'ZuUidlMail'
do n = 1 to 3
  call make n
end
say 'BEGIN'
do n = 1 to count
  a.n = make(n)
end
say 'END'
do n = 1 to count
  if \good(a.n) then call fail function n a.n
end
exit 0

/* Message n, counted round the mailbox. */
make: procedure expose function dir target u.
  n = (arg(1) - 1) // u.0 + 1
  select
    when function = 'ZuNumMail' then return ZuNumMail('', dir)
    when function = 'ZuRetrSize' then return ZuRetrSize('', dir, n)
    when function = 'ZuUidlRetrSize' then return ZuUidlRetrSize('', dir, u.n)
    when function = 'ZuRetrHead' then return ZuRetrHead('', dir, 'H.', n)
    when function = 'ZuUidlRetrHead' then return ZuUidlRetrHead('', dir, 'H.', u.n)
    when function = 'ZuRetrMail' then return ZuRetrMail('', dir, 'M.', n)
    when function = 'ZuRetrMailFile' then return ZuRetrMailFile('', dir, target, n)
    when function = 'ZuListMail' then return ZuListMail('', dir, 'L.')
    otherwise call fail 'unknown function' function
  end

good: procedure
  parse arg answer
  return left(answer, 3) == 'OK.' | datatype(answer, 'W') & answer >= 0

fail:
  say 'FAIL' arg(1)
  exit 1
