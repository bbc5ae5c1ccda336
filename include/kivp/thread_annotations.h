// Clang's thread-safety annotations for data that the framework mutex guards: a build
// with -Wthread-safety checks that such data is only touched while the mutex is held.
// Other compilers see nothing.
#ifndef KIVP_THREAD_ANNOTATIONS_H
#define KIVP_THREAD_ANNOTATIONS_H

#if defined(__clang__)
// Attribute x for Clang's analysis.
#define KIVP_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Nothing: other compilers do not check.
#define KIVP_THREAD_ANNOTATION(x)
#endif

// A class that stands for a lock, of kind name.
#define KIVP_CAPABILITY(name) KIVP_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock while they live.
#define KIVP_SCOPED_CAPABILITY KIVP_THREAD_ANNOTATION(scoped_lockable)
// Data touched only while capability is held.
#define KIVP_GUARDED_BY(capability) KIVP_THREAD_ANNOTATION(guarded_by(capability))
// Data reached through a pointer only while capability is held.
#define KIVP_PT_GUARDED_BY(capability) KIVP_THREAD_ANNOTATION(pt_guarded_by(capability))
// A function called only while the capabilities are held.
#define KIVP_REQUIRES(...) KIVP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the capabilities.
#define KIVP_ACQUIRE(...) KIVP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that lets the capabilities go.
#define KIVP_RELEASE(...) KIVP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that makes sure capability is held (it checks, at run time).
#define KIVP_ASSERT_CAPABILITY(capability) KIVP_THREAD_ANNOTATION(assert_capability(capability))
// A function the analysis leaves unchecked.
#define KIVP_NO_THREAD_SAFETY_ANALYSIS KIVP_THREAD_ANNOTATION(no_thread_safety_analysis)

// The framework mutex as the analysis knows it; only named in annotations, never used.
class KIVP_CAPABILITY("mutex") KIVPFrameworkMutexCapability {};
// The one capability that stands for the framework mutex.
extern KIVPFrameworkMutexCapability kivpFrameworkMutexCapability;

// Data guarded by the framework mutex.
#define KIVP_GUARDED_BY_FRAMEWORK_MUTEX KIVP_GUARDED_BY(kivpFrameworkMutexCapability)
// A function that expects the framework mutex held.
#define KIVP_REQUIRES_FRAMEWORK_MUTEX KIVP_REQUIRES(kivpFrameworkMutexCapability)

#endif
