# Run by CPack before the Windows ZIP is made (CPACK_PRE_BUILD_SCRIPTS):
# signs the staged programs and DLLs with scripts/sign-windows.sh, which
# signs only when DOVRELIN_SIGN_PFX names a certificate and otherwise says
# that the package is unsigned.
file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_DIRECTORY}/*.dll")
if(files)
  execute_process(COMMAND bash ${CPACK_DOVRELIN_SIGN_SCRIPT} ${files}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
