# Cross-compiling for Windows x64 with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DQEL_GLEW_DIR=<folder from scripts/windows/build-glew.sh>
#
# The posix thread model compilers are used: GCC 12's win32 model has no
# std::mutex or std::call_once. Everything links statically, so that the DLL
# and our programs import only Windows system DLLs (no libstdc++-6.dll,
# libgcc_s_seh-1.dll or libwinpthread-1.dll beside them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QEL_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${QEL_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QEL_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QEL_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${QEL_MINGW_TRIPLE}-gcc-ar-posix ${QEL_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${QEL_MINGW_TRIPLE}-gcc-ranlib-posix ${QEL_MINGW_TRIPLE}-ranlib)
find_program(QEL_MINGW_OBJDUMP NAMES ${QEL_MINGW_TRIPLE}-objdump)

# Libraries and headers come from the mingw sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No mingw runtime DLL at run time, for modules and programs alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
