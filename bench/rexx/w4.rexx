/* W4 and W4h: the size (W4) or the header (W4h) of every message, one call
   each; W7 and W7h: the same, each message named by its identifier.
   regina ./w4.rexx size|header CONTENDER MAILDIR [STRIDE]
   package        one ZuNumMail, then ZuRetrSize n (size) or ZuRetrHead n
                  into H. (header) for n = 1 to N
   package-uidl   one ZuUidlMail into U., then ZuUidlRetrSize u.n (size) or
                  ZuUidlRetrHead u.n into H. (header) for n = 1 to N
   rescan         BenchRescan (a native scan of new/ and cur/) once per call:
                  the least a call costs that lists the Maildir again
   For the size:
   plain-stream   SysFileTree once (names only), then stream 'query size'
                  per file
   plain-listing  SysFileTree once with its long listing, the size taken
                  from each line (no call per message at all)
   plain-rescan   SysFileTree of new/ and cur/ again for every message, then
                  stream 'query size' of the n-th file: a REXX procedure
                  that keeps no listing between calls
   plain-uidl     SysFileTree once, each file put in a stem under its
                  identifier (its name up to ':'), then stream 'query size'
                  of the file each identifier names
   For the header:
   plain-linein   SysFileTree once, then per file linein into H. until the
                  empty line, and the stream closed
   plain-uidl     SysFileTree once, files put under their identifiers as
                  above, then the header of the file each identifier names
                  read as by plain-linein
   With STRIDE k only n = 1, 1+k, 1+2k ... are asked (for contenders too
   slow to walk all N every run); the report extrapolates to N calls.
   Output: SETUP and LOOP seconds, CALLS made, OF (N), CHECK (the sum of the
   sizes, or the number of header lines). */
parse arg what contender dir stride .
if stride = '' then stride = 1
numeric digits 15
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs
call RxFuncAdd 'BenchRescan', value('BENCH_FLOOR_LIBRARY', , 'ENVIRONMENT'), 'BenchRescan'

total = 0
calls = 0
/* Each loop asks only what its contender asks, so that no test of `what`
   is timed with it. */
select
  when contender = 'package' & what = 'size' then do
    call time 'R'
    parse value ZuNumMail('', dir) with 'OK.' count 'messages.'
    setup = time('R')
    do n = 1 to count by stride
      total = total + ZuRetrSize('', dir, n)
      calls = calls + 1
    end
    loop = time('E')
  end
  when contender = 'package' & what = 'header' then do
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
  when contender = 'package-uidl' & what = 'size' then do
    call time 'R'
    if left(ZuUidlMail('', dir, 'U.'), 3) \== 'OK.' then call fail 'ZuUidlMail'
    count = u.0
    setup = time('R')
    do n = 1 to count by stride
      total = total + ZuUidlRetrSize('', dir, u.n)
      calls = calls + 1
    end
    loop = time('E')
  end
  when contender = 'package-uidl' & what = 'header' then do
    call time 'R'
    if left(ZuUidlMail('', dir, 'U.'), 3) \== 'OK.' then call fail 'ZuUidlMail'
    count = u.0
    setup = time('R')
    do n = 1 to count by stride
      if ZuUidlRetrHead('', dir, 'H.', u.n) \== 'OK. Headers retrieved.' then
        call fail 'ZuUidlRetrHead' u.n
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
  when contender = 'plain-stream' then do
    call time 'R'
    count = listNames(dir)
    setup = time('R')
    do n = 1 to count by stride
      total = total + stream(f.n, 'c', 'query size')
      calls = calls + 1
    end
    loop = time('E')
  end
  when contender = 'plain-listing' then do
    call time 'R'
    call SysFileTree dir'/new/*', 'N.', 'F'
    call SysFileTree dir'/cur/*', 'C.', 'F'
    count = n.0 + c.0
    setup = time('R')
    /* A line reads "Wed Dec 16 12:54:07 2026   31 -rw-r--r-- path". */
    do n = 1 to n.0 by stride
      parse var n.n . . . . . size .
      total = total + size
      calls = calls + 1
    end
    do n = 1 to c.0 by stride
      parse var c.n . . . . . size .
      total = total + size
      calls = calls + 1
    end
    loop = time('E')
  end
  when contender = 'plain-rescan' then do
    call time 'R'
    count = listNames(dir)
    setup = time('R')
    do n = 1 to count by stride
      call listNames dir
      total = total + stream(f.n, 'c', 'query size')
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
  when contender = 'plain-uidl' & what = 'size' then do
    call time 'R'
    count = listByIdentifier(dir)
    setup = time('R')
    do n = 1 to count by stride
      uid = u.n
      total = total + stream(file.uid, 'c', 'query size')
      calls = calls + 1
    end
    loop = time('E')
  end
  when contender = 'plain-uidl' & what = 'header' then do
    call time 'R'
    count = listByIdentifier(dir)
    setup = time('R')
    do n = 1 to count by stride
      uid = u.n
      call readHeader file.uid
      total = total + h.0
      calls = calls + 1
    end
    loop = time('E')
  end
  otherwise call fail 'unknown contender' contender 'for' what
end
say 'SETUP' setup
say 'LOOP' loop
say 'CALLS' calls
say 'OF' strip(count)
say 'CHECK' total
exit 0

/* F.1 .. F.N: the message files of new/ and then cur/. */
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

/* U.1 .. U.N: the identifiers; FILE.uid: the file of identifier uid. */
listByIdentifier: procedure expose u. file.
  parse arg dir
  call listNames dir
  do n = 1 to f.0
    parse value substr(f.n, lastpos('/', f.n) + 1) with uid ':'
    u.n = uid
    file.uid = f.n
  end
  u.0 = f.0
  return u.0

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

fail:
  say 'FAIL' arg(1)
  exit 1
