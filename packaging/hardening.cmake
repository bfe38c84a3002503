# Debian's hardening flags, as dpkg-buildflags gives them to every package of the distribution
# (fortified functions, the strong stack protector, format checks, read-only relocations bound at
# start, -z now), for the optimised builds the package is made from. The sanitizer builds go
# without: fortified functions hide from AddressSanitizer what it would report.
option(TESSALINK_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)
# Whether they were added: the install check then looks for them in the packaged program.
set(TESSALINK_HARDENED OFF)

if(TESSALINK_HARDENING AND NOT TESSALINK_SANITIZE AND NOT TESSALINK_TSAN
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    find_program(TESSALINK_DPKG_BUILDFLAGS dpkg-buildflags)
    if(TESSALINK_DPKG_BUILDFLAGS)
        foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                        ${TESSALINK_DPKG_BUILDFLAGS} --get ${kind}
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(flags UNIX_COMMAND "${flags}")
            # The build type keeps its own optimisation and debug information, and the paths in
            # it stay the tree's own.
            list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
            if(kind STREQUAL LDFLAGS)
                add_link_options(${flags})
            else()
                add_compile_options(${flags})
            endif()
            list(APPEND tessalink_hardening_flags ${flags})
        endforeach()
        set(TESSALINK_HARDENED ON)
        message(STATUS "Hardening flags (dpkg-buildflags): ${tessalink_hardening_flags}")
    else()
        message(STATUS "Hardening flags: dpkg-buildflags not found, none added")
    endif()
endif()
