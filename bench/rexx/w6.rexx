/* W6: copy every message out to its own file and delete it from the Maildir.
   regina ./w6.rexx CONTENDER MAILDIR TARGET-FOLDER
   package       one ZuNumMail, then ZuRetrMailFile n with 'delete' for
                 n = N down to 1 (numbers above n are gone by then, the ones
                 below keep theirs)
   plain-charin  SysFileTree once, then per file: charin of the whole file,
                 charout to the target, close both, SysFileDelete
   plain-copy    SysFileTree once, then per file SysCopyObject and
                 SysFileDelete
   Neither plain contender can fsync the copy before deleting the message;
   the package does. */
parse arg contender dir target
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs

select
  when contender = 'package' then do
    call time 'R'
    parse value ZuNumMail('', dir) with 'OK.' count 'messages.'
    do n = count to 1 by -1
      answer = ZuRetrMailFile('', dir, target'/'n'.eml', n, 'delete')
      if answer \== 'OK. Mail retrieved.' then call fail answer
    end
    elapsed = time('E')
  end
  when contender = 'plain-charin' then do
    call time 'R'
    count = listNames(dir)
    do n = 1 to count
      data = charin(f.n, 1, stream(f.n, 'c', 'query size'))
      call stream f.n, 'c', 'close'
      copy = target'/'n'.eml'
      if charout(copy, data) \= 0 then call fail 'charout' copy
      call stream copy, 'c', 'close'
      if SysFileDelete(f.n) \= 0 then call fail 'delete' f.n
    end
    elapsed = time('E')
  end
  when contender = 'plain-copy' then do
    call time 'R'
    count = listNames(dir)
    do n = 1 to count
      if SysCopyObject(f.n, target'/'n'.eml') \= 0 then call fail 'copy' f.n
      if SysFileDelete(f.n) \= 0 then call fail 'delete' f.n
    end
    elapsed = time('E')
  end
  otherwise call fail 'unknown contender' contender
end
say 'TIME' elapsed
say 'CHECK' strip(count)
exit 0

listNames: procedure expose f.
  parse arg dir
  call SysFileTree dir'/new/*', 'N.', 'FO'
  call SysFileTree dir'/cur/*', 'C.', 'FO'
  do i = 1 to n.0
    f.i = n.i
  end
  do i = 1 to c.0
    k = n.0 + i
    f.k = c.i
  end
  f.0 = n.0 + c.0
  return f.0

fail:
  say 'FAIL' arg(1)
  exit 1
