/* W10: the List-Id and Subject of every message.
   regina ./w10.rexx CONTENDER MAILDIR
   package  one ZuListFields into L. (L.n the identifier, L.n.1 the List-Id,
            L.n.2 the Subject)
   plain    SysFileTree of new/ and cur/ (names only), then per file linein
            up to the empty line, the first List-Id and Subject found in
            any letter case and their continuation lines joined, into the
            same rows of L.
   floor    BenchFields into L. (a native readdir, and per file an open,
            the header read, the two fields found and the three tails set)
   Only the call or the walk is timed; the CHECK, the number of values that
   are not empty, is counted afterwards. */
parse arg contender dir
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs
call RxFuncAdd 'BenchFields', value('BENCH_FLOOR_LIBRARY', , 'ENVIRONMENT'), 'BenchFields'

select
  when contender = 'package' then do
    call time 'R'
    answer = ZuListFields('', dir, 'L.', 'List-Id Subject')
    elapsed = time('E')
    if left(answer, 3) \== 'OK.' then call fail answer
  end
  when contender = 'plain' then do
    call time 'R'
    call walk
    elapsed = time('E')
  end
  when contender = 'floor' then do
    call time 'R'
    if BenchFields(dir, 'L.') < 0 then call fail 'BenchFields'
    elapsed = time('E')
  end
  otherwise call fail 'unknown contender' contender
end
found = 0
do row = 1 to l.0
  if l.row.1 \== '' then found = found + 1
  if l.row.2 \== '' then found = found + 1
end
say 'TIME' elapsed
say 'CHECK' found
exit 0

/* Every file of new/ and cur/, its header read line by line: the first
   field of each name (the name before the colon, in any letter case), its
   continuation lines (starting with a blank or a tab) joined with their
   line ends removed, blanks stripped. */
walk:
  call SysFileTree dir'/new/*', 'N.', 'FO'
  call SysFileTree dir'/cur/*', 'C.', 'FO'
  l.0 = 0
  do f = 1 to n.0 + c.0
    if f <= n.0 then file = n.f
    else do; g = f - n.0; file = c.g; end
    list = ''; subject = ''; haveList = 0; haveSubject = 0; open = ''
    do while lines(file) > 0
      line = linein(file)
      if line == '' then leave
      first = left(line, 1)
      if first == ' ' | first == '09'x then do
        if open == 'L' then list = list || line
        else if open == 'S' then subject = subject || line
        iterate
      end
      open = ''
      if haveList & haveSubject then leave
      parse var line name ':' value
      if value == '' & pos(':', line) = 0 then iterate
      name = translate(strip(name, 'T'))
      if name == 'LIST-ID' & \haveList then do
        list = value; haveList = 1; open = 'L'
      end
      else if name == 'SUBJECT' & \haveSubject then do
        subject = value; haveSubject = 1; open = 'S'
      end
    end
    call stream file, 'C', 'CLOSE'
    row = l.0 + 1
    l.row = substr(file, lastpos('/', file) + 1)
    l.row.1 = strip(strip(list), 'B', '09'x)
    l.row.2 = strip(strip(subject), 'B', '09'x)
    l.0 = row
  end
  return

fail:
  say 'FAIL' arg(1)
  exit 1
