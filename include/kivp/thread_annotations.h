// Clang's thread-safety annotations for data that the framework mutex guards: a build
// with -Wthread-safety checks that such data is only touched while the mutex is held.
// Other compilers see nothing.
#ifndef KIVP_THREAD_ANNOTATIONS_H
#define KIVP_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define KIVP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KIVP_THREAD_ANNOTATION(x)
#endif

#define KIVP_CAPABILITY(name) KIVP_THREAD_ANNOTATION(capability(name))
#define KIVP_SCOPED_CAPABILITY KIVP_THREAD_ANNOTATION(scoped_lockable)
#define KIVP_GUARDED_BY(capability) KIVP_THREAD_ANNOTATION(guarded_by(capability))
#define KIVP_PT_GUARDED_BY(capability) KIVP_THREAD_ANNOTATION(pt_guarded_by(capability))
#define KIVP_REQUIRES(...) KIVP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KIVP_ACQUIRE(...) KIVP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KIVP_RELEASE(...) KIVP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KIVP_ASSERT_CAPABILITY(capability) KIVP_THREAD_ANNOTATION(assert_capability(capability))
#define KIVP_NO_THREAD_SAFETY_ANALYSIS KIVP_THREAD_ANNOTATION(no_thread_safety_analysis)

// The framework mutex as the analysis knows it; only named in annotations, never used.
class KIVP_CAPABILITY("mutex") KIVPFrameworkMutexCapability {};
extern KIVPFrameworkMutexCapability kivpFrameworkMutexCapability;

// Data guarded by the framework mutex.
#define KIVP_GUARDED_BY_FRAMEWORK_MUTEX KIVP_GUARDED_BY(kivpFrameworkMutexCapability)
// A function that expects the framework mutex held.
#define KIVP_REQUIRES_FRAMEWORK_MUTEX KIVP_REQUIRES(kivpFrameworkMutexCapability)

#endif
