/* vl_extension.h: the interface between the Tessaline host (velor) and an extension library.
 *
 * An extension is a shared library (NAME.so) in the host's launch directory, started for a
 * caller by the host command "CMD=EXT_DLL DATA=NAME EXTRA=SETTINGS" from a menu or folder entry
 * that offers it. The host loads a private copy of the file for every start, so two callers (or
 * two starts in one call) never share the library's static data. Plain C: include nothing of
 * the host's.
 *
 * The library exports exactly these four functions, under these upper-case names:
 *
 *   void    DLL_SETCALLBACKS(the seven callbacks below, in their order);
 *   void    DLL_INIT(int16_t acc, const char* tags, uint16_t linkInc, uint16_t zero,
 *                    uint16_t fileBlock, const char* iniPath);
 *   int16_t RUN(void);
 *   void    DLL_CLOSE(void);
 *
 * DLL_SETCALLBACKS comes first, then DLL_INIT with the caller's access level, the caller's
 * access tags (empty for none), a number that grows by 2000 with each extension started in the
 * call (35000 for the first), always 0, the piece size of the caller's line, and the path of the
 * settings file (launch directory + SETTINGS + ".INI"). RUN is called right after DLL_INIT and
 * then on every pass of the host (every 165 ms, often more): it must tolerate being called many
 * times. DLL_CLOSE comes once, when the call ends; after it the library is unloaded. A library
 * that lacks one of the four is not started at all.
 *
 * Rules:
 *   - Callbacks may be called only on the host's thread and only from inside DLL_INIT, RUN, a
 *     route procedure or DLL_CLOSE. Anything else is ignored.
 *   - Strings handed to the library, and to a route procedure, are zero-terminated and valid
 *     only during that call: copy what you keep.
 *   - A route name is what the caller's windows address. Only route names of at most 8
 *     characters can receive commands from the client (the wire carries 8-character
 *     destinations). "*", "@MASTER", "@HOST" and names of the form of the host's own cell and
 *     packet handles ("CELL" or "PKT" and four hexadecimal digits) are refused. At most 16
 *     routes exist per node; a request beyond that is ignored.
 *   - SetHostCommand with a destination that begins with "@" ("@HOST" too) is always an order:
 *     the rest of the destination is the product, the line its price ("12.50"), and the caller
 *     sees the order form. Orders are refused from inside DLL_CLOSE (the call is ending). Any
 *     other destination is a window of the client and gets the line as given.
 *   - SetHostResource data longer than one block is split by the host's link into consecutive
 *     blocks: extensions need not cut their data.
 *   - GetHostResource: call it with a null buffer to learn the total (and the size you would
 *     get, at most 10000); then with a buffer of *size bytes to take the data, which closes the
 *     resource. It never copies more than *size bytes.
 *   - Every call must return promptly: the whole node waits for it.
 *   - The extension runs with the caller's rights (the access level and tags of DLL_INIT), and
 *     must itself enforce them for what it offers.
 */
#ifndef TESSALINE_VL_EXTENSION_H
#define TESSALINE_VL_EXTENSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A route procedure: the destination and the message. */
typedef void (*DLL_SetComProc)(const char* dest, const char* msg);

/* The seven callbacks the host gives the library. */
typedef void (*DLL_SetRouteFn)(const char* route, DLL_SetComProc proc);
typedef void (*DLL_CloseRouteFn)(const char* route);
/* Queues size bytes at data as resource packet pkt (a RAM file named ram while it waits). */
typedef void (*DLL_SetHostResourceFn)(const char* ram, const char* pkt, const void* data,
                                      uint16_t size);
typedef void (*DLL_SetHostCommandFn)(const char* dest, const char* line);
/* Returns the resource's total size, 0 when there is none (then *size is left alone). */
typedef int32_t (*DLL_GetHostResourceFn)(const char* ram, void* buf, uint16_t* size);
/* The number of packets waiting on the link: pace what you send on it. */
typedef uint16_t (*DLL_GetStackPtrFn)(void);
/* Shows a file of the host: an image (.CMP, .GIF, .TIF, .JPG, at most 128000 bytes) in a
 * preview window, anything else as a text. Neither the path may hold a blank nor the title a
 * ")". */
typedef void (*DLL_PreviewPipeFn)(const char* path, const char* title);

/* The four exports. */
typedef void (*DLL_SETCALLBACKS_Fn)(DLL_SetRouteFn, DLL_CloseRouteFn, DLL_SetHostResourceFn,
                                    DLL_SetHostCommandFn, DLL_GetHostResourceFn, DLL_GetStackPtrFn,
                                    DLL_PreviewPipeFn);
typedef void (*DLL_INIT_Fn)(int16_t acc, const char* tags, uint16_t linkInc, uint16_t zero,
                            uint16_t fileBlock, const char* iniPath);
typedef int16_t (*RUN_Fn)(void);
typedef void (*DLL_CLOSE_Fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSALINE_VL_EXTENSION_H */
