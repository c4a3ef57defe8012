/*
 * qvuart: reads and sets the line-interface mode of the panel computer's two
 * serial ports.
 *
 * Ports: 0 (first serial port) and 1 (second). Modes: 0, 1 (RS-485) and 2.
 * The library keeps no state; every hardware access opens and closes
 * QvGeneralIo on its own. When QvGeneralIoOpen fails the line
 * "QvGeneralIoOpen fail" is printed on standard output and the access is still
 * attempted; no function reports an error.
 *
 * Ports other than 0 and 1, and modes other than 0 to 2, are not in the
 * hardware's tables: qvsp_get_interface then returns 0 and qvsp_set_interface
 * returns 0 without touching the hardware.
 *
 * Not safe for two callers setting modes at the same time: a set is a
 * read-modify-write spread over several accesses.
 */
#ifndef QVUART_H
#define QVUART_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(QVUART_BUILD)
#    define QVUART_API __declspec(dllexport)
#  else
#    define QVUART_API __declspec(dllimport)
#  endif
#  define QVUART_CALL __stdcall
#else
#  define QVUART_API __attribute__((visibility("default")))
#  define QVUART_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a handle; always 0. */
QVUART_API int32_t QVUART_CALL qvsp_open(void);
/* Does nothing. */
QVUART_API void QVUART_CALL qvsp_close(void);
/* The port's current mode, 0 to 2. The handle is not used. */
QVUART_API int32_t QVUART_CALL qvsp_get_interface(int32_t handle, int32_t port);
/* Switches the port to the mode, keeping the other port's mode. Always 0. */
QVUART_API int32_t QVUART_CALL qvsp_set_interface(int32_t handle, int32_t port, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
