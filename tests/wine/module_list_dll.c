/* Built twice, as module_list_a.dll and module_list_b.dll: a stack walk
   made from code in the second passes the first's entry in the loader's
   list of modules. */
#include <windows.h>

__declspec(dllexport) USHORT walk_here(void)
{
    void* frames[64];
    return RtlCaptureStackBackTrace(0, 64, frames, NULL);
}
