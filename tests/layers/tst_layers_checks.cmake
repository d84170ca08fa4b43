# The layer check against a tree with one of each fault it must find: it
# fails, names each fault where it is, and reports nothing more.
#   cmake -DCHECK=<check_layers.cmake> -DFIXTURE=<tree> -P tst_layers_checks.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 60)
message("${out}")
set(failed 0)
foreach(expected
        "low/CMakeLists.txt links fixture_high of high/, a folder above it"
        "low/Up.h includes high/Down.h, of high/, a folder above low/"
        "a loop of includes: low/Loop.h -> low/Round.h -> low/Loop.h"
        "3 fault(s) in the layers low high")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
        message("FAIL: the check did not say: ${expected}")
        set(failed 1)
    endif()
endforeach()
if(status EQUAL 0)
    message("FAIL: the check passed a tree with faults")
    set(failed 1)
endif()
if(failed)
    message(FATAL_ERROR "the layer check missed a fault")
endif()
