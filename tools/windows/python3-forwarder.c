/* python3.dll for the Windows test runtime: every export is forwarded to
 * python311.dll by the module-definition file linked with this entry point,
 * which is all the DLL's own code. */
int __stdcall DllMainCRTStartup(void *module, unsigned long reason, void *reserved)
{
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
