/* The ODBC interface on Windows (odbc32): its headers need the Windows
 * types declared first. (Other systems take posix/odbc_system.h.) */
#ifndef DOVRELIN_PLUGINS_AUTH_ODBC_ODBC_SYSTEM_H_
#define DOVRELIN_PLUGINS_AUTH_ODBC_ODBC_SYSTEM_H_

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#endif /* DOVRELIN_PLUGINS_AUTH_ODBC_ODBC_SYSTEM_H_ */
