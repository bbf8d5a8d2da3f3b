/* Names every package library that Regina really loads. The workloads load
   it by the full path the driver gives in BENCH_PACKAGE_LIBRARY: by a
   module name such as 'zuvovade', Regina would take a copy installed in
   its add-on folder before the build. A function that ZuMailLoadFuncs
   registers is called too, so a second copy it resolved to would show. */
call RxFuncAdd 'ZuMailLoadFuncs', value('BENCH_PACKAGE_LIBRARY', , 'ENVIRONMENT'),,
  'ZuMailLoadFuncs'
call ZuMailLoadFuncs
call ZuNumMail '', '/nonexistent'
maps = '/proc/self/maps'
found = ''
/* lines() sees a /proc file as empty, so the loop ends on the empty read. */
do forever
  line = linein(maps)
  if line == '' then leave
  path = word(line, words(line))
  if pos('zuvovade', path) > 0 & wordpos(path, found) = 0 then do
    found = found path
    say 'LOADED' path
  end
end
if found == '' then do
  say 'FAIL package library not found in' maps
  exit 1
end
exit 0
