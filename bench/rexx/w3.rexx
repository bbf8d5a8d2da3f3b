/* W3: every line of one big message into a stem, and the two floors.
   regina ./w3.rexx CONTENDER MAILDIR|COUNT
   package      ZuRetrMail into M.
   regstemread  RegStemRead of the message file
   linein       linein loop that ends on NOTREADY
   charin       charin in 4 KB blocks, split at line feeds with pos/substr
   floor-stem   do i=1 to COUNT; s.i = 'x'; end (REXX's own floor)
   floor-pool   BenchFloor: COUNT RXSHV_SYSET requests from native code,
                storing one byte
   floor-pool-line  the same storing LENGTH bytes: dir is COUNT:LENGTH
   The plain contenders find the message file with SysFileTree, as a REXX
   user must; that part is timed too (one file: it costs next to nothing). */
parse arg contender dir
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs
call RxFuncAdd 'BenchFloor', value('BENCH_FLOOR_LIBRARY', , 'ENVIRONMENT'), 'BenchFloor'

select
  when contender = 'package' then do
    call time 'R'
    answer = ZuRetrMail('', dir, 'M.', 1)
    elapsed = time('E')
    if answer \== 'OK. Mail retrieved.' then call fail answer
  end
  when contender = 'regstemread' then do
    call time 'R'
    file = messageFile(dir)
    if RegStemRead(file, 'M.') \= 0 then call fail 'RegStemRead failed'
    elapsed = time('E')
  end
  when contender = 'linein' then do
    call time 'R'
    file = messageFile(dir)
    call readByLines file
    elapsed = time('E')
  end
  when contender = 'charin' then do
    call time 'R'
    file = messageFile(dir)
    call readByBlocks file
    elapsed = time('E')
  end
  when contender = 'floor-stem' then do
    count = dir
    call time 'R'
    do i = 1 to count
      s.i = 'x'
    end
    elapsed = time('E')
    m.0 = count
    m.count = s.count
  end
  when contender = 'floor-pool' then do
    count = dir
    call time 'R'
    call BenchFloor 'S.', count
    elapsed = time('E')
    m.0 = count
    m.count = s.count
  end
  when contender = 'floor-pool-line' then do
    parse var dir count ':' length
    call time 'R'
    call BenchFloor 'S.', count, length
    elapsed = time('E')
    m.0 = count
    m.count = s.count
  end
  otherwise call fail 'unknown contender' contender
end
/* The package also stores the empty piece after the last line end. */
lines = m.0
if lines > 0 then if m.lines == '' then lines = lines - 1
say 'TIME' elapsed
say 'CHECK' lines
exit 0

messageFile: procedure
  parse arg dir
  call SysFileTree dir'/new/*', 'N.', 'FO'
  call SysFileTree dir'/cur/*', 'C.', 'FO'
  if n.0 > 0 then return n.1
  return c.1

/* A signal ends every loop of the routine it happens in, so the loop has
   a routine of its own. */
readByLines: procedure expose m.
  parse arg file
  signal on notready name linesDone
  do i = 1
    m.i = linein(file)
  end
linesDone:
  m.0 = i - 1
  call stream file, 'c', 'close'
  return

readByBlocks: procedure expose m.
  parse arg file
  /* Each pos() and substr() here costs time in proportion to the whole
     buffer in Regina 3.6, so small blocks win: on the 32 MB message 4 KB
     took 0.9 s, 64 KB 2.6 s and 1 MB 37 s. */
  blockSize = 4096
  size = stream(file, 'c', 'query size')
  lf = '0a'x
  k = 0
  rest = ''
  do done = 0 by blockSize while done < size
    buffer = rest || charin(file, , blockSize)
    from = 1
    do forever
      at = pos(lf, buffer, from)
      if at = 0 then leave
      k = k + 1
      m.k = substr(buffer, from, at - from)
      from = at + 1
    end
    rest = substr(buffer, from)
  end
  if rest \== '' then do
    k = k + 1
    m.k = rest
  end
  m.0 = k
  call stream file, 'c', 'close'
  return

fail:
  say 'FAIL' arg(1)
  exit 1
