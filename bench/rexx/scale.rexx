/* WS: what one call costs as a Maildir grows, each in a process of its own.
   regina ./scale.rexx WHAT MAILDIR [IDENTIFIER]
   count  one ZuNumMail
   list   one ZuListMail into a stem
   first  one ZuUidlRetrSize of IDENTIFIER: the first call by identifier of
          a fresh process, which reads the Maildir itself */
parse arg what dir identifier
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs

select
  when what = 'count' then do
    call time 'R'
    answer = ZuNumMail('', dir)
    elapsed = time('E')
    parse var answer 'OK.' check 'messages.'
  end
  when what = 'list' then do
    call time 'R'
    answer = ZuListMail('', dir, 'M.')
    elapsed = time('E')
    parse var answer 'OK.' check 'messages.'
  end
  when what = 'first' then do
    call time 'R'
    check = ZuUidlRetrSize('', dir, identifier)
    elapsed = time('E')
  end
  otherwise call fail 'unknown call' what
end
if left(answer, 3) \= 'OK.' & what \= 'first' then call fail answer ZuMailError()
if what = 'first' & check < 0 then call fail 'no size:' ZuMailError()
say 'TIME' elapsed
say 'CHECK' strip(check)
exit 0

fail:
  say 'FAIL' arg(1)
  exit 1
