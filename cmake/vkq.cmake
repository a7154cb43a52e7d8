# Build helpers shared by every folder.

# vkq_library(<name> <dir> [SHARED] [DEPS ...]): a library of the .cpp files below <dir>/src, with
# <dir>/include public; an interface library while a folder has headers only.
function(vkq_library name dir)
    cmake_parse_arguments(ARG "SHARED" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    set(kind STATIC)
    if(ARG_SHARED)
        set(kind SHARED)
    endif()
    if(sources)
        add_library(${name} ${kind} ${sources})
        target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${dir}/include)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# vkq_area_tests(<area> [libraries...]): one GoogleTest executable per *_test.cpp in the current
# folder, labelled with the area and named <area>_<file> (a file already named after its area keeps
# its name). A name ending in _mt_test also gets the label "threads" (run
# under ThreadSanitizer); one ending in _net_test gets "net" (needs the private network namespace);
# one ending in _net_mt_test gets both.
function(vkq_area_tests area)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(src ${sources})
        get_filename_component(name ${src} NAME_WE)
        if(name MATCHES "^${area}_")
            set(target ${name})
        else()
            set(target ${area}_${name})
        endif()
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARGN} vkq_test_main vkq_test_support GTest::gmock)
        set(labels ${area})
        if(name MATCHES "_mt_test$")
            list(APPEND labels threads)
        endif()
        if(name MATCHES "_net(_mt)?_test$" OR area STREQUAL "net" OR area STREQUAL "e2e")
            list(APPEND labels net)
        endif()
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT 300)
        # The labels are set after discovery: a list given through PROPERTIES reaches the generated
        # test script split up, so every test would carry only its first label.
        set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
        file(WRITE ${label_file}
            "if(${target}_TESTS)\n"
            "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
    endforeach()
endfunction()
