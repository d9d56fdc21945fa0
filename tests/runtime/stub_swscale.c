/* A scaler library that lacks most of its entry points. */
void* sws_alloc_context(void) { return 0; }
void sws_freeContext(void* c) { (void)c; }
