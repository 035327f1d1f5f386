// Linked into the player's tests: libraries loaded at run time (libVLC's
// plugins, the GL driver SDL loads) stay loaded until the process ends, so
// that leak reports at exit can name the library that made an allocation
// and the library suppressions apply. The executable's dlclose comes first
// for every library of the process.
extern "C" int dlclose(void*)
{
    return 0;
}
