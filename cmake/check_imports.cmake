# Checks that each Windows deliverable imports only Windows system DLLs: the
# C++ runtime and every library are linked in statically, so a player's PC
# needs nothing beside the file itself. Run by CTest in the Windows build:
#   cmake -DOBJDUMP=<objdump> -DFILES=<file;file...> -P check_imports.cmake
# Fails naming each file and each DLL outside the list below.

cmake_minimum_required(VERSION 3.25)

# The system DLLs the product's code calls into (compared in lower case).
# Direct3D 12, Direct3D 11, DXGI and the shader compiler are not imported:
# the platform layer loads them from the system folder when first needed.
set(SYSTEM_DLLS kernel32.dll msvcrt.dll advapi32.dll shell32.dll ole32.dll pdh.dll winhttp.dll user32.dll gdi32.dll)

string(REPLACE "|" ";" FILES "${FILES}")
if(NOT OBJDUMP OR NOT FILES)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DFILES=<files> -P check_imports.cmake")
endif()

set(faults "")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    list(APPEND faults "${file}: objdump failed: ${error}")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "DLL Name: *" "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" name)
    list(APPEND names ${name})
    if(NOT name IN_LIST SYSTEM_DLLS)
      list(APPEND faults "${file} imports ${name}, which is not a Windows system DLL")
    endif()
  endforeach()
  list(JOIN names ", " names)
  message(STATUS "${file}: ${names}")
endforeach()

if(faults)
  list(JOIN faults "\n" faults)
  message(FATAL_ERROR "${faults}")
endif()
