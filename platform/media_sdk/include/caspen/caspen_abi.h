#ifndef CASPEN_ABI_H
#define CASPEN_ABI_H

/*
 * The binary interface of the media player SDK: its five C entry points and the
 * interface objects that cross the boundary in both directions.
 *
 * An object is a pointer to a structure whose first word points to its table:
 *   offset 0   tag, the characters "csvt" (every kind)
 *   offset 4   kind (unsigned 32-bit)
 *   offset 8   reserved, 0
 *   offset 16  entry pointers, 8 bytes each; every entry takes the object first.
 *
 * Objects made by the module (the SDK only calls them): the log listener (1), the
 * text receiver (2), the media source (3) and the player listener (6). Objects
 * made by the SDK: the player (16), a notification payload (17) and the pair
 * receiver handed to the media source's visits (18).
 *
 * Notifications reach the player listener on threads of the SDK, never while
 * the SDK holds a lock of its own; every entry may be called from any thread,
 * also from inside a notification.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CaspenObject CaspenObject;

typedef struct CaspenTableHeader {
  char tag[4];
  uint32_t kind;
  uint64_t reserved;
} CaspenTableHeader;

/* Every object starts with the pointer to its table. */
struct CaspenObject {
  const CaspenTableHeader* table;
};

#define CASPEN_TABLE_TAG "csvt"

enum {
  CASPEN_KIND_LOG_LISTENER = 1,
  CASPEN_KIND_TEXT_RECEIVER = 2,
  CASPEN_KIND_MEDIA_SOURCE = 3,
  CASPEN_KIND_LISTENER_OBJECT_5 = 5,
  CASPEN_KIND_PLAYER_LISTENER = 6,
  CASPEN_KIND_LISTENER_OBJECT_7 = 7,
  CASPEN_KIND_PLAYER = 16,
  CASPEN_KIND_PAYLOAD = 17,
  CASPEN_KIND_PAIR_RECEIVER = 18,
};

/* Kind 1: receives the SDK's log lines. */
typedef struct CaspenLogListenerTable {
  CaspenTableHeader header;
  void (*log)(CaspenObject* self, const char* line);
} CaspenLogListenerTable;

/* Kind 2: a text value; set answers 0 when the text is non-empty, else -1. */
typedef struct CaspenTextReceiverTable {
  CaspenTableHeader header;
  const char* (*get)(CaspenObject* self);
  int32_t (*set)(CaspenObject* self, const char* text);
} CaspenTextReceiverTable;

/* Kind 18: receives one key/value pair per call. */
typedef struct CaspenPairReceiverTable {
  CaspenTableHeader header;
  void (*pair)(CaspenObject* self, const char* key, const char* value);
} CaspenPairReceiverTable;

/* Kind 3: the description of the media to load. The visits call the pair
 * receiver once per pair, in key order. */
typedef struct CaspenMediaSourceTable {
  CaspenTableHeader header;
  int32_t (*getAddress)(CaspenObject* self, CaspenObject* textReceiver);
  int32_t (*visitHeaders)(CaspenObject* self, CaspenObject* pairReceiver);
  int32_t (*visitOptions)(CaspenObject* self, CaspenObject* pairReceiver);
} CaspenMediaSourceTable;

/* Kind 17: the key/value list some notifications carry. getPair fills both
 * receivers and answers 1 while the index is inside the list, else 0. */
typedef struct CaspenPayloadTable {
  CaspenTableHeader header;
  int32_t (*count)(CaspenObject* self);
  const char* (*find)(CaspenObject* self, const char* key);
  int32_t (*getPair)(CaspenObject* self, int32_t index, CaspenObject* keyReceiver,
                     CaspenObject* valueReceiver);
} CaspenPayloadTable;

/* Kind 6: the player's listener. */
typedef struct CaspenPlayerListenerTable {
  CaspenTableHeader header;
  void (*notify)(CaspenObject* self, uintptr_t unused, int32_t code, int32_t extra1,
                 int32_t extra2, uintptr_t unused2, uintptr_t unused3, CaspenObject* payload);
  int32_t (*entry1)(CaspenObject* self);
  int32_t (*entry2)(CaspenObject* self);
  CaspenObject* (*requestObject7)(CaspenObject* self, uintptr_t request);
  CaspenObject* (*requestObject5)(CaspenObject* self, uintptr_t request);
  int64_t (*numeric)(CaspenObject* self, int64_t a, int64_t b, int64_t c);
} CaspenPlayerListenerTable;

/* Kind 16: one player. Statuses are 0 for success. */
typedef struct CaspenPlayerTable {
  CaspenTableHeader header;
  int32_t (*setDataSource)(CaspenObject* self, CaspenObject* mediaSource); /* 0 */
  int32_t (*entry1)(CaspenObject* self);                                   /* 1, unused */
  int32_t (*entry2)(CaspenObject* self);                                   /* 2 */
  int32_t (*prepareAsync)(CaspenObject* self);                             /* 3 */
  int32_t (*start)(CaspenObject* self);                                    /* 4 */
  int32_t (*pause)(CaspenObject* self);                                    /* 5 */
  int32_t (*stop)(CaspenObject* self);                                     /* 6 */
  int32_t (*isPlaying)(CaspenObject* self);                                /* 7, 0 or 1 */
  int32_t (*seekTo)(CaspenObject* self, int32_t positionMs);               /* 8 */
  int32_t (*entry9)(CaspenObject* self);                                   /* 9 */
  int32_t (*release)(CaspenObject* self);                                  /* 10 */
  int32_t (*getCurrentPosition)(CaspenObject* self, int32_t* ms);          /* 11 */
  int32_t (*getDuration)(CaspenObject* self, int32_t* ms);                 /* 12 */
  int32_t (*entry13)(CaspenObject* self, int64_t argument);                /* 13 */
  int32_t (*entry14)(CaspenObject* self);                                  /* 14 */
  int32_t (*setVolume)(CaspenObject* self, float left, float right);       /* 15 */
  int32_t (*getPlayableDuration)(CaspenObject* self, int32_t* ms);         /* 16 */
  int32_t (*setOption)(CaspenObject* self, const char* key, const char* value); /* 17 */
  int32_t (*entry18)(CaspenObject* self, int64_t a, int64_t b, CaspenObject* textReceiver);
  int32_t (*entry19)(CaspenObject* self, CaspenObject* textReceiver);      /* 19 */
  int32_t (*entry20)(CaspenObject* self);                                  /* 20, unused */
  int32_t (*entry21)(CaspenObject* self, int64_t argument);                /* 21 */
  int32_t (*entry22)(CaspenObject* self, int64_t argument);                /* 22 */
  int32_t (*entry23)(CaspenObject* self, CaspenObject* mediaSource);       /* 23 */
  CaspenObject* (*entry24)(CaspenObject* self, int64_t a, int64_t b);      /* 24 */
} CaspenPlayerTable;

/* The entry points of the player library. */
typedef CaspenObject* (*CaspenCreateMediaPlayerFn)(CaspenObject* listener);
typedef const char* (*CaspenGetVersionFn)(void);
typedef int32_t (*CaspenSetGlobalOptionFn)(const char* key, const char* value, uintptr_t a,
                                           uintptr_t b);
typedef int32_t (*CaspenGetGlobalOptionFn)(const char* key, const char* key2,
                                           CaspenObject* textReceiver);
typedef int32_t (*CaspenSetLogListenerFn)(CaspenObject* listener);

#define CASPEN_CREATE_MEDIA_PLAYER "createMediaPlayerC"
#define CASPEN_GET_VERSION "getCaspenVersion"
#define CASPEN_SET_GLOBAL_OPTION "setCaspenGlobalOptionC"
#define CASPEN_GET_GLOBAL_OPTION "getCaspenGlobalOptionC"
#define CASPEN_SET_LOG_LISTENER "setCaspenLogListenerC"

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>

// Entries sit at 16 + 8i in every table.
#define CASPEN_ASSERT_ENTRY(Table, field, index) \
  static_assert(offsetof(Table, field) == 16 + 8 * (index), #Table "." #field)
static_assert(sizeof(CaspenTableHeader) == 16);
static_assert(offsetof(CaspenTableHeader, kind) == 4);
static_assert(offsetof(CaspenTableHeader, reserved) == 8);
static_assert(sizeof(void*) == 8 && sizeof(uintptr_t) == 8);
CASPEN_ASSERT_ENTRY(CaspenLogListenerTable, log, 0);
CASPEN_ASSERT_ENTRY(CaspenTextReceiverTable, get, 0);
CASPEN_ASSERT_ENTRY(CaspenTextReceiverTable, set, 1);
CASPEN_ASSERT_ENTRY(CaspenPairReceiverTable, pair, 0);
CASPEN_ASSERT_ENTRY(CaspenMediaSourceTable, getAddress, 0);
CASPEN_ASSERT_ENTRY(CaspenMediaSourceTable, visitHeaders, 1);
CASPEN_ASSERT_ENTRY(CaspenMediaSourceTable, visitOptions, 2);
CASPEN_ASSERT_ENTRY(CaspenPayloadTable, count, 0);
CASPEN_ASSERT_ENTRY(CaspenPayloadTable, find, 1);
CASPEN_ASSERT_ENTRY(CaspenPayloadTable, getPair, 2);
CASPEN_ASSERT_ENTRY(CaspenPlayerListenerTable, notify, 0);
CASPEN_ASSERT_ENTRY(CaspenPlayerListenerTable, entry1, 1);
CASPEN_ASSERT_ENTRY(CaspenPlayerListenerTable, entry2, 2);
CASPEN_ASSERT_ENTRY(CaspenPlayerListenerTable, requestObject7, 3);
CASPEN_ASSERT_ENTRY(CaspenPlayerListenerTable, requestObject5, 4);
CASPEN_ASSERT_ENTRY(CaspenPlayerListenerTable, numeric, 5);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, setDataSource, 0);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry1, 1);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry2, 2);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, prepareAsync, 3);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, start, 4);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, pause, 5);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, stop, 6);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, isPlaying, 7);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, seekTo, 8);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry9, 9);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, release, 10);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, getCurrentPosition, 11);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, getDuration, 12);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry13, 13);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry14, 14);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, setVolume, 15);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, getPlayableDuration, 16);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, setOption, 17);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry18, 18);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry19, 19);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry20, 20);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry21, 21);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry22, 22);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry23, 23);
CASPEN_ASSERT_ENTRY(CaspenPlayerTable, entry24, 24);
#undef CASPEN_ASSERT_ENTRY
#endif

#endif  // CASPEN_ABI_H
