/* W1: count the messages of a Maildir.
   regina ./w1.rexx CONTENDER MAILDIR
   package  one ZuNumMail call
   plain    SysFileTree of new/ and cur/ (names only), the two counts added */
parse arg contender dir
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs

select
  when contender = 'package' then do
    call time 'R'
    answer = ZuNumMail('', dir)
    elapsed = time('E')
    parse var answer 'OK.' count 'messages.'
  end
  when contender = 'plain' then do
    call time 'R'
    call SysFileTree dir'/new/*', 'N.', 'FO'
    call SysFileTree dir'/cur/*', 'C.', 'FO'
    count = n.0 + c.0
    elapsed = time('E')
  end
  otherwise call fail 'unknown contender' contender
end
say 'TIME' elapsed
say 'CHECK' strip(count)
exit 0

fail:
  say 'FAIL' arg(1)
  exit 1
