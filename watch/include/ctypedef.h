/* Types shared by the variable watch library and its callers. */
#ifndef CTYPEDEF_H
#define CTYPEDEF_H

#include <stdint.h>

typedef uint64_t U64;
typedef int64_t S64;
typedef uint32_t U32;
typedef int32_t S32;
typedef uint16_t U16;
typedef int16_t S16;
typedef uint8_t U8;
typedef int8_t S8;

/* Every message of the library reaches its caller through this callback:
 * a MsgType code and a NUL-terminated UTF-8 text. It is called on the
 * library's own threads, possibly at the same time for different clients. */
typedef void (*MsgReceiver)(S32 code, const char* text);

typedef enum MsgType {
  MSG_CONNECTED = 0,  /* "connected!" */
  MSG_DISCONNECT = 1, /* the reason of the closure */
  MSG_FETCH = 2,      /* JSON: the project's variable list and its limit */
  MSG_READ = 3,       /* JSON: variable id -> current value */
  MSG_WRITE = 4,      /* JSON: the host's answer to a write */
  MSG_ERROR = 5       /* an error text */
} MsgType;

/* Variable types as the HMI host describes them in its variable list. */
typedef enum DataType {
  DATA_NONE = -1,
  DATA_BIT = 0,
  DATA_BOOL = 1,
  DATA_S8 = 2,
  DATA_U8 = 3,
  DATA_S16 = 4,
  DATA_U16 = 5,
  DATA_S32 = 6,
  DATA_U32 = 7,
  DATA_S64 = 8,
  DATA_U64 = 9,
  DATA_FLOAT = 10,
  DATA_DOUBLE = 11,
  DATA_STRING = 12,
  DATA_TIME = 13,
  DATA_LTIME = 14,
  DATA_TIME_OF_DAY = 15,
  DATA_DATE = 16,
  DATA_DATE_AND_TIME = 17,
  DATA_TIMESTAMP = 18, /* six 16-bit numbers: year, month, day, hour, minute, second */
  DATA_CUSTOM = 101    /* 101 and above: structure types of the project */
} DataType;

typedef enum ReadWriteMode { RWM_ReadWrite = 0, RWM_ReadOnly = 1, RWM_WriteOnly = 2 } ReadWriteMode;

#endif /* CTYPEDEF_H */
