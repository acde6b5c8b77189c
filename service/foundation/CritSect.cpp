/*
 * Wraps one pthread mutex whose kind is fixed at construction: a recursive one lets its owner lock
 * again, an error-checking one answers that with an error instead of deadlocking.
 */
#include "CritSect.h"

CritSect::CritSect(bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

CritSect::~CritSect() { pthread_mutex_destroy(&mutex_); }

int CritSect::Acquire() { return pthread_mutex_lock(&mutex_); }

int CritSect::Release() { return pthread_mutex_unlock(&mutex_); }

bool CritSect::TryAcquire() { return pthread_mutex_trylock(&mutex_) == 0; }
