/* The variable watch library: list, watch and write the variables of an HMI
 * project through its HMI host. Every call returns at once; outcomes and
 * replies arrive through the MsgReceiver given to HxpWatch_ConnectHost. */
#ifndef CHXPWATCH_H
#define CHXPWATCH_H

#include "ctypedef.h"

#if defined(HXPWATCH_BUILD)
#define HXPWATCH_API __attribute__((visibility("default")))
#else
#define HXPWATCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Makes a client for host and starts connecting. bWebSrv 0: native TCP
 * mode (host is a dotted IPv4 address, port 2025); 1: web socket mode
 * (host name or address, port 2026). Returns the client id, or 0 when no
 * client could be made (five are live already: code 5 "too may clients").
 * A live client with the same host and mode is returned as it is. */
HXPWATCH_API U32 HxpWatch_ConnectHost(const char* host, MsgReceiver receiver, int bWebSrv);

/* Closes the client; code 1 follows. Unknown ids are ignored. */
HXPWATCH_API void HxpWatch_DisConnectHost(U32 id);

/* Asks for the project's variable list; the reply comes as code 2. */
HXPWATCH_API void HxpWatch_FetchVars(U32 id);

/* Registers the watched variables, {"freq":N,"vars":[ids]}; values come as
 * code 3 at the host's pace. */
HXPWATCH_API void HxpWatch_ReadVar(U32 id, const char* json);

/* Writes values, {"id":value,...}; the answer comes as code 4. */
HXPWATCH_API void HxpWatch_WriteVar(U32 id, const char* json);

#ifdef __cplusplus
}
#endif

#endif /* CHXPWATCH_H */
