// rs485on: switches the first serial port to RS-485 and exits with 0.
#include "qvuart.h"

int main()
{
    const int32_t handle = qvsp_open();
    qvsp_set_interface(handle, 0, 1);
    qvsp_close();
    return 0;
}
