/* The ODBC interface on systems with unixODBC: its headers need nothing
 * before them. (The Windows build takes win32/odbc_system.h instead.) */
#ifndef DOVRELIN_PLUGINS_AUTH_ODBC_ODBC_SYSTEM_H_
#define DOVRELIN_PLUGINS_AUTH_ODBC_ODBC_SYSTEM_H_

#include <sql.h>
#include <sqlext.h>

#endif /* DOVRELIN_PLUGINS_AUTH_ODBC_ODBC_SYSTEM_H_ */
