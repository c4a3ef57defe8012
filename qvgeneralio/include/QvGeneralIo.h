/*
 * QvGeneralIo: I/O-port and Super I/O register access for the panel computer.
 *
 * Two backends, chosen on every call:
 *   - simulated hardware when the environment variable QVGENERALIO_SIM is set:
 *     every access goes to the state file it names (see README.md);
 *   - real hardware otherwise: I/O ports through /dev/port, which needs root
 *     (CAP_SYS_RAWIO). Without those rights QvGeneralIoOpen returns 0 and every
 *     access is refused (reads give 0xFF, writes are dropped).
 *
 * Calls are bracketed: QvGeneralIoOpen before, QvGeneralIoClose after. Brackets
 * may nest; the hardware is released with the last close.
 */
#ifndef QVGENERALIO_H
#define QVGENERALIO_H

#if defined(_WIN32)
#  if defined(QVGENERALIO_BUILD)
#    define QVGENERALIO_API __declspec(dllexport)
#  else
#    define QVGENERALIO_API __declspec(dllimport)
#  endif
#  define QVGENERALIO_CALL __stdcall
#else
#  define QVGENERALIO_API __attribute__((visibility("default")))
#  define QVGENERALIO_CALL
#endif

/* Name of the environment variable that selects the simulated backend. */
#define QVGENERALIO_SIM_ENV "QVGENERALIO_SIM"

/*
 * Super I/O access descriptor, layout 1 (the first argument of the two
 * Super I/O functions). 14 bytes:
 *
 *   offset  size  meaning
 *   0..2    3     configuration-mode entry key, written in order to the index port
 *   3       1     optional fourth entry-key byte; 0 means none
 *   4       1     index port of the chip's configuration interface
 *   5       1     data port
 *   6       1     logical-device select register
 *   7       1     logical device number
 *   8       1     exit value: written to the configuration control register
 *                 (0x02) to leave configuration mode
 *   9       1     register number within the logical device
 *   10..13  4     longest wait in milliseconds for another process's Super I/O
 *                 access to finish, little-endian; the access is refused when
 *                 the wait runs out
 *
 * Any other layout number is refused (read gives 0xFF, write is dropped).
 */
#define QVGENERALIO_SUPERIO_LAYOUT_1 1
#define QVGENERALIO_SUPERIO_DESCRIPTOR_SIZE 14

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the hardware is reachable, 0 on failure. */
QVGENERALIO_API int QVGENERALIO_CALL QvGeneralIoOpen(void);
QVGENERALIO_API void QVGENERALIO_CALL QvGeneralIoClose(void);

QVGENERALIO_API unsigned char QVGENERALIO_CALL QvGeneralIoReadPortChar(unsigned short port);
QVGENERALIO_API void QVGENERALIO_CALL QvGeneralIoWritePortChar(unsigned short port, unsigned char value);

QVGENERALIO_API unsigned char QVGENERALIO_CALL QvGeneralIoReadSuperIoChar(int layout, const void *descriptor);
QVGENERALIO_API void QVGENERALIO_CALL QvGeneralIoWriteSuperIoChar(int layout, const void *descriptor,
                                                                 unsigned char value);

#ifdef __cplusplus
}
#endif

#endif
