/* W4h: the header of every message, one call each.
   regina ./w4h.rexx CONTENDER MAILDIR [STRIDE]
   package        one ZuNumMail, then ZuRetrHead n into H. for n = 1 to N
   rescan         BenchRescan once per call, as in W4
   plain-linein   SysFileTree once, then per file linein into H. until the
                  empty line, and the stream closed
   STRIDE and the output are as in W4; CHECK is the number of header lines. */
parse arg contender dir stride .
if stride = '' then stride = 1
numeric digits 15
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'; call ZuMailLoadFuncs
call RxFuncAdd 'BenchRescan', 'benchfloor', 'BenchRescan'

total = 0
calls = 0
select
  when contender = 'package' then do
    call time 'R'
    parse value ZuNumMail('', dir) with 'OK.' count 'messages.'
    setup = time('R')
    do n = 1 to count by stride
      if ZuRetrHead('', dir, 'H.', n) \== 'OK. Headers retrieved.' then call fail 'ZuRetrHead' n
      total = total + h.0
      calls = calls + 1
    end
    loop = time('E')
  end
  when contender = 'rescan' then do
    call time 'R'
    count = BenchRescan(dir)
    setup = time('R')
    do n = 1 to count by stride
      if BenchRescan(dir) \= count then call fail 'rescan changed'
      calls = calls + 1
    end
    loop = time('E')
  end
  when contender = 'plain-linein' then do
    call time 'R'
    count = listNames(dir)
    setup = time('R')
    do n = 1 to count by stride
      call readHeader f.n
      total = total + h.0
      calls = calls + 1
    end
    loop = time('E')
  end
  otherwise call fail 'unknown contender' contender
end
say 'SETUP' setup
say 'LOOP' loop
say 'CALLS' calls
say 'OF' strip(count)
say 'CHECK' total
exit 0

/* At the end of the file linein answers '' as well, so a message without
   an empty line ends the loop too. */
readHeader: procedure expose h.
  parse arg file
  do k = 1
    line = linein(file)
    if line == '' then leave
    h.k = line
  end
  h.0 = k - 1
  call stream file, 'c', 'close'
  return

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
