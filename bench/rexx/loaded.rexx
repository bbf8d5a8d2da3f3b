/* Names the package library that Regina really loads: Regina looks in its
   own add-on folder before LD_LIBRARY_PATH, so an installed copy there
   would be measured instead of the build. */
call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'
call ZuMailLoadFuncs
maps = '/proc/self/maps'
/* lines() sees a /proc file as empty, so the loop ends on the empty read. */
do forever
  line = linein(maps)
  if line == '' then leave
  if pos('zuvovade', line) > 0 then do
    say 'LOADED' word(line, words(line))
    exit 0
  end
end
say 'FAIL package library not found in' maps
exit 1
