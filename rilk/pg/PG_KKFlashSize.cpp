// The KK object's size query: the bytes the controller network's stored
// image takes in its partition.
#include "KK_Control.h"
#include "PG_ConfObject.h"

uint32_t PG_KKFlashSize()
{
    return gKKControl.GetFlashSize();
}
