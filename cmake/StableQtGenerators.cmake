# The compiler cache can only reuse an object between clones when the generated source is the
# same text. Two of Qt's generators write sources that differ from clone to clone, so they run
# through a small wrapper (stable-qt-generator.sh.in) that rewrites what differs:
# - rcc quotes each file's absolute path in a comment above its data: those comments go;
# - qmlcachegen declares the registers of each compiled function in an order taken from pointer
#   values, so it changes from run to run: each block of these declarations (independent of one
#   another, none with a value) is sorted.
# The imported tool targets are pointed at the wrappers, so every use of them in this build runs
# through one; the compiled result is the same.

function(_kevra_stable_qt_generator name real filter out_var)
  set(KEVRA_TOOL_NAME ${name})
  set(KEVRA_TOOL_REAL ${real})
  set(KEVRA_TOOL_FILTER ${filter})
  set(wrapper ${CMAKE_BINARY_DIR}/stable-qt-generators/${name})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/stable-qt-generator.sh.in ${wrapper} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(${out_var} ${wrapper} PARENT_SCOPE)
endfunction()

# The tool's own file, as the imported target names it for the configuration it was built in.
function(_kevra_imported_location target out_var)
  get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
  foreach(configuration IN LISTS configurations)
    get_target_property(location ${target} IMPORTED_LOCATION_${configuration})
    if(location)
      set(${out_var} ${location} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  get_target_property(location ${target} IMPORTED_LOCATION)
  set(${out_var} ${location} PARENT_SCOPE)
endfunction()

# Points the imported tool target at its wrapper, for every configuration it names.
function(_kevra_wrap_qt_tool target name filter)
  if(NOT TARGET ${target})
    return()
  endif()
  _kevra_imported_location(${target} real)
  _kevra_stable_qt_generator(${name} "${real}" "${filter}" wrapper)
  get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
  foreach(configuration IN LISTS configurations)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${configuration} ${wrapper})
  endforeach()
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${wrapper})
endfunction()

_kevra_wrap_qt_tool(Qt6::rcc rcc [[!/^ *\/\/ \//]])
_kevra_wrap_qt_tool(Qt6::qmlcachegen qmlcachegen [[
function flush(   i, j, line) {
  for (i = 2; i <= count; i++) {
    line = block[i]
    for (j = i - 1; j >= 1 && block[j] > line; j--) block[j + 1] = block[j]
    block[j + 1] = line
  }
  for (i = 1; i <= count; i++) print block[i]
  count = 0
}
/^[A-Za-z_][A-Za-z0-9_:<>, ]*[ *]r[0-9]+_[0-9]+;$/ && !/^return / { block[++count] = $0; next }
{ if (count) flush(); print }
END { if (count) flush() }]])
