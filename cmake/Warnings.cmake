# SPDX-License-Identifier: MIT
function(fwtool_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(FWTOOL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
