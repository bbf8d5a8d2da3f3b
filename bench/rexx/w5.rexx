/* W5: store every mail file of a folder into a Maildir as a new message.
   regina ./w5.rexx CONTENDER SOURCE-FOLDER MAILDIR
   package       ZuStoreMail per file
   plain-charin  per file: charin of the whole file, charout into tmp/ under
                 a fresh name, close, SysMoveObject into new/
   plain-copy    per file: SysCopyObject into tmp/, SysMoveObject into new/
   SysMoveObject is a rename(2), as delivery wants; it spares the process
   that `address system 'mv ...'` would start per message. REXX has no way
   to fsync, so neither plain contender makes the message durable, which
   the package does (file and directory). The source files are listed
   before the clock starts. */
parse arg contender source dir
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'; call ZuMailLoadFuncs

call SysFileTree source'/*', 'S.', 'FO'
select
  when contender = 'package' then do
    call time 'R'
    do i = 1 to s.0
      answer = ZuStoreMail('', dir, s.i)
      if answer \== 'OK. Mail stored.' then call fail answer
    end
    elapsed = time('E')
  end
  when contender = 'plain-charin' then do
    call time 'R'
    do i = 1 to s.0
      name = uniqueName(i)
      data = charin(s.i, 1, stream(s.i, 'c', 'query size'))
      call stream s.i, 'c', 'close'
      temporary = dir'/tmp/'name
      if charout(temporary, data) \= 0 then call fail 'charout' temporary
      call stream temporary, 'c', 'close'
      if SysMoveObject(temporary, dir'/new/'name) \= 0 then call fail 'move' name
    end
    elapsed = time('E')
  end
  when contender = 'plain-copy' then do
    call time 'R'
    do i = 1 to s.0
      name = uniqueName(i)
      temporary = dir'/tmp/'name
      if SysCopyObject(s.i, temporary) \= 0 then call fail 'copy' s.i
      if SysMoveObject(temporary, dir'/new/'name) \= 0 then call fail 'move' name
    end
    elapsed = time('E')
  end
  otherwise call fail 'unknown contender' contender
end
say 'TIME' elapsed
say 'CHECK' s.0
exit 0

/* Seconds, a random part and a counter: unique enough for one procedure. */
uniqueName: procedure
  return time('T')'.R'random(0, 99999)'Q'arg(1)'.bench.example'

fail:
  say 'FAIL' arg(1)
  exit 1
