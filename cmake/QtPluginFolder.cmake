# tovrel_link_qt_plugins(FOLDER ROOT PLUGINS...): makes FOLDER a Qt plug-in folder of links
# to ROOT's plug-in folders, but with only the image decoders named in PLUGINS. Used at
# configure time for the build tree and at install time.
function(tovrel_link_qt_plugins folder root)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}/imageformats")
  file(GLOB kinds LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  foreach(kind IN LISTS kinds)
    if(IS_DIRECTORY "${root}/${kind}" AND NOT kind STREQUAL "imageformats")
      file(CREATE_LINK "${root}/${kind}" "${folder}/${kind}" SYMBOLIC)
    endif()
  endforeach()
  foreach(plugin IN LISTS ARGN)
    file(CREATE_LINK "${root}/imageformats/${plugin}" "${folder}/imageformats/${plugin}" SYMBOLIC)
  endforeach()
endfunction()
