/* A stand-in "user32" for the input-method tests: SendIMEMessageExW hands
   each request to the observer the test sets and answers fakeImeAnswer. */
void (*fakeImeObserver)(void *window, void *block);
int fakeImeAnswer = 1;

int SendIMEMessageExW(void *window, void *block) {
  if (fakeImeObserver) fakeImeObserver(window, block);
  return fakeImeAnswer;
}
