/* A hardware session library without its session opening. */
int MFXClose(void* session) { (void)session; return 0; }
