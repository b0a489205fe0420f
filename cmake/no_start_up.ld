/* Added to the module's link, which has no C runtime start-up (-nostartfiles, DllMain as the entry point):
   the link fails when something linked in needs what the start-up would have run. The default script frames
   the constructor list with two -1 and two 0 words (16 bytes); the CRT initialiser and TLS tables are
   empty without entries. */
ASSERT(__DTOR_LIST__ - __CTOR_LIST__ == 16, "a static constructor, which nothing runs without the C runtime start-up")
ASSERT(___crt_xc_end__ == ___crt_xc_start__ && ___crt_xi_end__ == ___crt_xi_start__,
       "a C runtime initialiser, which nothing runs without the C runtime start-up")
ASSERT(___tls_end__ == ___tls_start__, "TLS data, which nothing sets up without the C runtime start-up")
