/* W2: list the unique identifiers of a Maildir into a stem, in delivery
   order (the package's order; the fixtures' names all start with a ten-digit
   time, so a plain sort of the names gives the same order).
   regina ./w2.rexx CONTENDER MAILDIR
   package  one ZuUidlMail call
   plain    SysFileTree of new/ and cur/, each name cut at the last '/' and
            at ':', then SysStemSort */
parse arg contender dir
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs

select
  when contender = 'package' then do
    call time 'R'
    answer = ZuUidlMail('', dir, 'U.')
    elapsed = time('E')
    if left(answer, 3) \== 'OK.' then call fail answer
  end
  when contender = 'plain' then do
    call time 'R'
    call SysFileTree dir'/new/*', 'N.', 'FO'
    call SysFileTree dir'/cur/*', 'C.', 'FO'
    k = 0
    do i = 1 to n.0
      k = k + 1
      parse value substr(n.i, lastpos('/', n.i) + 1) with u.k ':'
    end
    do i = 1 to c.0
      k = k + 1
      parse value substr(c.i, lastpos('/', c.i) + 1) with u.k ':'
    end
    u.0 = k
    call SysStemSort 'U.'
    elapsed = time('E')
  end
  otherwise call fail 'unknown contender' contender
end
last = u.0
say 'TIME' elapsed
say 'CHECK' u.0 u.1 u.last
exit 0

fail:
  say 'FAIL' arg(1)
  exit 1
