/* W8: the size of every message from one listing call.
   regina ./w8.rexx CONTENDER MAILDIR
   package  one ZuListMail into L. ("size flags time identifier" a tail),
            then a loop over L. that takes each size with parse var and
            adds it up; both are timed
   floor    BenchListing into L. (the least a listing with sizes and times
            costs: a readdir of new/ and cur/, a status query per file and
            one tail per message), then the same loop
   The plain-REXX walks it is held against are w4.rexx's (size). */
parse arg contender dir
/* A build without ZuListMail fails here instead of running a command. */
options NOEXT_COMMANDS_AS_FUNCS
numeric digits 15
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs
call RxFuncAdd 'BenchListing', value('BENCH_FLOOR_LIBRARY', , 'ENVIRONMENT'), 'BenchListing'

select
  when contender = 'package' then do
    call time 'R'
    answer = ZuListMail('', dir, 'L.')
    if left(answer, 3) \== 'OK.' then call fail answer
    total = sizes()
    elapsed = time('E')
  end
  when contender = 'floor' then do
    call time 'R'
    if BenchListing(dir, 'L.') < 0 then call fail 'BenchListing'
    total = sizes()
    elapsed = time('E')
  end
  otherwise call fail 'unknown contender' contender
end
say 'TIME' elapsed
say 'CHECK' total
exit 0

/* The sum of the sizes, the first word of each tail of L. */
sizes: procedure expose l.
  total = 0
  do n = 1 to l.0
    parse var l.n size .
    total = total + size
  end
  return total

fail:
  say 'FAIL' arg(1)
  exit 1
