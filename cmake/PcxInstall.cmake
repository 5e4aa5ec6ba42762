# Installation: the shared libraries (on Windows the module and the host library, elsewhere
# the kernel stand-in too), the public headers of this system (PCX_PUBLIC_HEADERS, keeping
# their folders under include/tq7pcx/), the pcx and pcx-sample programs, pcx's manual page, a
# CMake package (find_package(Tq7Pcx) gives Tq7Pcx::Tq7Pcx, which brings the libraries it links
# and the include folder) and the pkg-config file tq7pcx.pc.
include(CMakePackageConfigHelpers)

set(PCX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tq7Pcx)
set(PCX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Every library names the public include folder itself, in the build and once installed.
foreach(library Tq7Com Tq7Pcx)
    target_include_directories(${library} INTERFACE
        $<BUILD_INTERFACE:${PCX_PUBLIC_INCLUDE}>
        $<INSTALL_INTERFACE:${PCX_INSTALL_INCLUDEDIR}>)
endforeach()

# On Windows the module and the host library call kernel32 themselves; Tq7Kernel is a test
# library there and is not installed. The DLLs go to bin/; lib/ gets their import libraries
# twice, as mingw's libX.dll.a and as Microsoft-format X.lib (short import members, made by
# llvm-dlltool from the .def files, which MSVC's link and a mingw -static link both take), and
# the module's and host library's .def files. The codec library's DLL gets pcx.lib the same
# way (its own folder installs it and libpcx.dll.a).
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/PcxWindowsBinaries.cmake)
    pcx_windows_binary(Tq7Pcx "PCX image module")
    pcx_windows_binary(Tq7Com "Host services of the PCX module")
    if(TARGET pcx)
        pcx_windows_binary(pcx "PCX command-line tool")
        pcx_windows_binary(pcx-sample "PCX sample maker")
    endif()
    # The codec library's DLL (libpcx.dll), with its exports as a .def file for pcx.lib.
    if(TARGET pcx_shared)
        pcx_windows_binary(pcx_shared "PCX codec library")
        target_link_options(pcx_shared PRIVATE
            -Wl,--output-def,${CMAKE_BINARY_DIR}/lib/libpcx.def)
    endif()
    find_program(PCX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 REQUIRED)
    # target | .def | .lib
    set(pcx_import_tables
        "Tq7Pcx|${CMAKE_SOURCE_DIR}/module/Tq7Pcx.def|Tq7Pcx.lib"
        "Tq7Com|${CMAKE_BINARY_DIR}/lib/Tq7Com.def|Tq7Com.lib")
    if(TARGET pcx_shared)
        list(APPEND pcx_import_tables "pcx_shared|${CMAKE_BINARY_DIR}/lib/libpcx.def|pcx.lib")
    endif()
    set(pcx_import_libraries)
    foreach(table IN LISTS pcx_import_tables)
        string(REPLACE "|" ";" table "${table}")
        list(GET table 0 library)
        list(GET table 1 def)
        list(GET table 2 lib)
        set(lib ${CMAKE_BINARY_DIR}/lib/${lib})
        add_custom_command(OUTPUT ${lib}
            COMMAND ${PCX_LLVM_DLLTOOL} -m i386 -d ${def} -D $<TARGET_FILE_NAME:${library}>
                    -l ${lib}
            DEPENDS ${library} VERBATIM)
        list(APPEND pcx_import_libraries ${lib})
    endforeach()
    add_custom_target(pcx_import_libraries ALL DEPENDS ${pcx_import_libraries})
    set(pcx_installed_libraries Tq7Com Tq7Pcx)
    install(FILES ${CMAKE_SOURCE_DIR}/module/Tq7Pcx.def ${CMAKE_BINARY_DIR}/lib/Tq7Com.def
                  ${pcx_import_libraries}
            DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set(pcx_pc_libs "-lTq7Pcx -lTq7Com")
    set(pcx_config_text "the PCX module with its host library; callers link kernel32 themselves")
    set(pcx_config_targets "Tq7Pcx::Tq7Pcx (links Tq7Pcx::Tq7Com)")
else()
    set(pcx_installed_libraries Tq7Kernel Tq7Com Tq7Pcx)
    set(pcx_pc_libs "-lTq7Pcx -lTq7Com -lTq7Kernel")
    set(pcx_config_text "the PCX module with its host library and kernel stand-in")
    set(pcx_config_targets "Tq7Pcx::Tq7Pcx (links Tq7Pcx::Tq7Com and Tq7Pcx::Tq7Kernel)")
endif()
install(TARGETS ${pcx_installed_libraries} EXPORT Tq7PcxTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET pcx)
    install(TARGETS pcx pcx-sample RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/tools/pcx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

foreach(header IN LISTS PCX_PUBLIC_HEADERS)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PCX_PUBLIC_INCLUDE}/${header}
            DESTINATION ${PCX_INSTALL_INCLUDEDIR}/${folder})
endforeach()

install(EXPORT Tq7PcxTargets NAMESPACE Tq7Pcx:: DESTINATION ${PCX_INSTALL_CMAKEDIR})
file(WRITE ${CMAKE_BINARY_DIR}/package/Tq7PcxConfig.cmake
    "# Tq7Pcx: ${pcx_config_text}.\n"
    "# Imported targets: ${pcx_config_targets}.\n"
    "include(\${CMAKE_CURRENT_LIST_DIR}/Tq7PcxTargets.cmake)\n")
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/Tq7PcxConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/Tq7PcxConfig.cmake
              ${CMAKE_BINARY_DIR}/package/Tq7PcxConfigVersion.cmake
        DESTINATION ${PCX_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the installed tree can move.
file(RELATIVE_PATH pcx_pc_to_prefix /prefix/${PCX_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" pcx_pc_to_prefix "${pcx_pc_to_prefix}")
file(WRITE ${CMAKE_BINARY_DIR}/package/tq7pcx.pc
    "prefix=\${pcfiledir}/${pcx_pc_to_prefix}\n"
    "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${PCX_INSTALL_INCLUDEDIR}\n"
    "\n"
    "Name: tq7pcx\n"
    "Description: PCX file module: describe, load and save PCX images as bitmap blocks\n"
    "Version: ${PROJECT_VERSION}\n"
    "Cflags: -I\${includedir}\n"
    "Libs: -L\${libdir} ${pcx_pc_libs}\n")
install(FILES ${CMAKE_BINARY_DIR}/package/tq7pcx.pc DESTINATION ${PCX_INSTALL_PKGCONFIGDIR})
