# Warnings for our own code only (third-party code does not link this).
add_library(dovrelin_warnings INTERFACE)
target_compile_options(dovrelin_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
