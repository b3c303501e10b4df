// A shared library that is not a PKCS#11 module: it lacks C_GetFunctionList.
extern "C" __attribute__((visibility("default"))) int card_standin_without_entry_point()
{
    return 0;
}
