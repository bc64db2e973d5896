/*
 * Makes OpenGL ES 1.1 contexts either in an SDL window or, on a Mesa surfaceless EGL display, on a
 * pbuffer, and draws off-screen through OES frame-buffer objects. A GLHost holds either SDL
 * handles (window_, sdlContext_) or EGL ones (display_, surface_, context_), and each member
 * branches on window_ to pick its path. FrameBuffer and readPixelsTopDown work on whatever context
 * is current on the calling thread, and FramebufferOES resolves the extension functions once per
 * process. Surfaceless hosts count themselves so that only the last one terminates the shared
 * display.
 */
#include "platform/gfx/GLHost.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <mutex>

// Mesa (through EGL) and SDL keep some allocations to the end and unload
// the driver modules that made them; LeakSanitizer then reports them at exit
// from an "<unknown module>" that no suppression can name. Under
// AddressSanitizer every module loaded when a context has been made is
// therefore kept loaded (RTLD_NODELETE), and the suppressions below name
// them. Every program that makes a context through the host links this
// file; without the sanitizers the hooks are never called.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libSDL2-2.0.so\n"
         "leak:libEGL.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:swrast_dri.so\n"
         "leak:libgallium\n"
         "leak:libglapi.so\n"
         "leak:libGLdispatch.so\n"
         "leak:libGLESv1_CM.so\n"
         "leak:libLLVM\n";
}

// The sanitizer runtime's own record of dynamic TLS blocks (which it keeps
// by intercepting __tls_get_addr) misreads some of the blocks that Mesa's
// and LLVM's modules make on this system's C library: at exit the leak
// checker then reads a bogus range and crashes ("Tracer caught signal 11"),
// now and then, depending on where memory happens to lie. Without that
// record the blocks are still found as ordinary allocations, reachable from
// each thread's own TLS, so nothing they hold is reported as leaked.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace platform::gfx {

namespace {

// Fills *error only when a pointer was given; the callers ignore the returned false and return
// nullptr themselves.
bool fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// eglGetError also resets the thread's error, so each failure path reads it once, right after the
// failing call; a code of 0x12 prints as "0x0012".
std::string eglErrorText(const char* what) {
  char code[32];
  std::snprintf(code, sizeof code, " (EGL error 0x%04x)", static_cast<unsigned>(eglGetError()));
  return std::string(what) + code;
}

template <typename Fn>
void load(Fn& slot, const char* name) {
  // A null result is what FramebufferOES::complete() checks for.
  slot = reinterpret_cast<Fn>(eglGetProcAddress(name));
}

// Surfaceless hosts of one process share one EGL display; it is terminated
// when the last of them goes.
std::mutex g_displayMutex;
// Guarded by g_displayMutex. It is raised only after eglInitialize succeeded, and lowered by the
// destructor of each host that has an EGL display.
int g_surfacelessHosts = 0;

#if defined(__SANITIZE_ADDRESS__)
// RTLD_NOLOAD opens nothing new; it only adds RTLD_NODELETE to a module that is already loaded.
// Entries without an absolute path, such as the main program's empty name, are skipped. Returning
// 0 continues the walk.
int keepLoaded(struct dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name && info->dlpi_name[0] == '/') {
    dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return 0;
}
#endif

// See the note on the leak suppressions above.
void keepDriverModulesLoaded() {
#if defined(__SANITIZE_ADDRESS__)
  dl_iterate_phdr(keepLoaded, nullptr);
#endif
}

// Each side must be 1 to 16384 pixels; 16384 by 16384 passes, while 0 or any negative value fails.
bool sizeIsSane(int width, int height) {
  return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

}  // namespace

bool FramebufferOES::complete() const {
  return genFramebuffers && deleteFramebuffers && bindFramebuffer && checkFramebufferStatus &&
         framebufferRenderbuffer && framebufferTexture2D && genRenderbuffers &&
         deleteRenderbuffers && bindRenderbuffer && renderbufferStorage;
}

// The ten pointers are resolved once per process under call_once; eglGetProcAddress needs no
// current context for this, so the table may be loaded before any context exists.
const FramebufferOES& FramebufferOES::get() {
  static FramebufferOES table;
  static std::once_flag once;
  std::call_once(once, [] {
    load(table.genFramebuffers, "glGenFramebuffersOES");
    load(table.deleteFramebuffers, "glDeleteFramebuffersOES");
    load(table.bindFramebuffer, "glBindFramebufferOES");
    load(table.checkFramebufferStatus, "glCheckFramebufferStatusOES");
    load(table.framebufferRenderbuffer, "glFramebufferRenderbufferOES");
    load(table.framebufferTexture2D, "glFramebufferTexture2DOES");
    load(table.genRenderbuffers, "glGenRenderbuffersOES");
    load(table.deleteRenderbuffers, "glDeleteRenderbuffersOES");
    load(table.bindRenderbuffer, "glBindRenderbufferOES");
    load(table.renderbufferStorage, "glRenderbufferStorageOES");
  });
  return table;
}

bool hasCurrentContext() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

std::vector<std::uint8_t> readPixelsTopDown(int x, int y, int width, int height) {
  // Returns an empty vector for a non-positive size or when no context is current on this thread.
  // Otherwise it reads the framebuffer now bound.
  if (width <= 0 || height <= 0 || !hasCurrentContext()) return {};
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(height));
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  // With pack alignment 1, rows are exactly width*4 bytes, matching the buffer's size. The
  // caller's alignment is put back afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  std::vector<std::uint8_t> row_buffer(row);
  // GL returns the bottom row first, so rows are swapped from both ends inward; with height 3,
  // rows 0 and 2 trade places and row 1 stays.
  for (int top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
    std::uint8_t* a = pixels.data() + row * static_cast<std::size_t>(top);
    std::uint8_t* b = pixels.data() + row * static_cast<std::size_t>(bottom);
    std::memcpy(row_buffer.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, row_buffer.data(), row);
  }
  return pixels;
}

// ---------------------------------------------------------------------------
// GLHost

std::unique_ptr<GLHost> GLHost::openWindow(const std::string& title, int width, int height,
                                           std::string* error) {
  if (!sizeIsSane(width, height)) {
    fail(error, "window size out of range");
    return nullptr;
  }
  // X11 would otherwise go through GLX, which has no ES 1 profile here.
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  // Every later failure path calls SDL_QuitSubSystem to balance this init, and so does the window
  // branch of the destructor.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    fail(error, std::string("SDL video: ") + SDL_GetError());
    return nullptr;
  }
  // These attributes apply only to windows and contexts made after they are set, so they come
  // before SDL_CreateWindow.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                       height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (!window) {
    fail(error, std::string("SDL window: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    fail(error, std::string("GL ES 1.1 context: ") + SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  std::unique_ptr<GLHost> host(new GLHost());
  host->window_ = window;
  host->sdlContext_ = context;
  // SDL's context is current on this thread after SDL_GL_CreateContext; without an EGL display,
  // the version stays 0.0.
  host->display_ = eglGetCurrentDisplay();
  if (host->display_ != EGL_NO_DISPLAY) {
    EGLint major = 0, minor = 0;
    // Initialising an initialised display only answers its version.
    if (eglInitialize(static_cast<EGLDisplay>(host->display_), &major, &minor)) {
      host->eglMajor_ = major;
      host->eglMinor_ = minor;
    }
  }
  // The drawable size is in pixels and can differ from the size asked for, which is in window
  // units.
  SDL_GL_GetDrawableSize(window, &host->width_, &host->height_);
  // Called only after a context exists, when the driver modules have been loaded.
  keepDriverModulesLoaded();
  return host;
}

std::unique_ptr<GLHost> GLHost::openSurfaceless(int width, int height, std::string* error) {
  if (!sizeIsSane(width, height)) {
    fail(error, "pbuffer size out of range");
    return nullptr;
  }
  // Querying EGL_NO_DISPLAY answers the client extensions, which lists the platforms this EGL can
  // open.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    fail(error, "EGL has no surfaceless platform");
    return nullptr;
  }
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    fail(error, "eglGetPlatformDisplayEXT missing");
    return nullptr;
  }
  // EGL hands back the same display for the same platform and arguments, which is why surfaceless
  // hosts share it and count themselves.
  EGLDisplay display =
      getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    fail(error, eglErrorText("surfaceless display"));
    return nullptr;
  }
  {
    // The count is raised before the host exists, so that host's destructor lowers it again on
    // each failure path below.
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_surfacelessHosts++;
  }
  std::unique_ptr<GLHost> host(new GLHost());
  host->display_ = display;
  host->eglMajor_ = major;
  host->eglMinor_ = minor;
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_DEPTH_SIZE,
                                     16,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The API is bound before choosing, and exactly one matching configuration is taken.
  if (!eglBindAPI(EGL_OPENGL_ES_API) ||
      !eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
    fail(error, eglErrorText("no ES 1 pbuffer configuration"));
    return nullptr;  // the destructor terminates the display
  }
  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  host->surface_ = eglCreatePbufferSurface(display, config, surfaceAttributes);
  if (host->surface_ == EGL_NO_SURFACE) {
    // Kept null so the destructor skips destroying it.
    host->surface_ = nullptr;
    fail(error, eglErrorText("pbuffer"));
    return nullptr;
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
  host->context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (host->context_ == EGL_NO_CONTEXT) {
    host->context_ = nullptr;
    fail(error, eglErrorText("GL ES 1.1 context"));
    return nullptr;
  }
  // Binds the pbuffer as both the draw and the read surface of this thread.
  if (!host->makeCurrent()) {
    fail(error, eglErrorText("eglMakeCurrent"));
    return nullptr;
  }
  // The size is recorded only on success; readPixels uses it.
  host->width_ = width;
  host->height_ = height;
  keepDriverModulesLoaded();
  return host;
}

GLHost::~GLHost() {
  // A window host never joined the surfaceless count, so it returns before that count is touched.
  if (window_) {
    if (sdlContext_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(sdlContext_));
    SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return;
  }
  auto display = static_cast<EGLDisplay>(display_);
  if (display == EGL_NO_DISPLAY) return;
  // Unbinds only when this host's context is the one current on the calling thread.
  if (eglGetCurrentContext() == static_cast<EGLContext>(context_)) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (context_) eglDestroyContext(display, static_cast<EGLContext>(context_));
  if (surface_) eglDestroySurface(display, static_cast<EGLSurface>(surface_));
  std::lock_guard<std::mutex> lock(g_displayMutex);
  if (--g_surfacelessHosts == 0) {
    // The last surfaceless host terminates the shared display, and eglReleaseThread drops this
    // thread's EGL state.
    eglTerminate(display);
    eglReleaseThread();
  }
}

// Binds the context to the calling thread only; each thread that draws must call this.
bool GLHost::makeCurrent() {
  if (window_) {
    return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_),
                              static_cast<SDL_GLContext>(sdlContext_)) == 0;
  }
  auto surface = static_cast<EGLSurface>(surface_);
  return eglMakeCurrent(static_cast<EGLDisplay>(display_), surface, surface,
                        static_cast<EGLContext>(context_)) == EGL_TRUE;
}

void GLHost::present() {
  if (window_) {
    SDL_GL_SwapWindow(static_cast<SDL_Window*>(window_));
  } else {
    // A pbuffer has nothing to swap; glFinish waits until drawing is complete, so a following
    // readPixels sees the whole frame.
    glFinish();
  }
}

std::vector<std::uint8_t> GLHost::readPixels() const {
  return readPixelsTopDown(0, 0, width_, height_);
}

std::string GLHost::glVersion() const {
  const GLubyte* text = glGetString(GL_VERSION);
  // Without a current context glGetString gives null, and the answer is "".
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::string GLHost::eglVersion() const {
  return std::to_string(eglMajor_) + "." + std::to_string(eglMinor_);
}

// ---------------------------------------------------------------------------
// FrameBuffer

std::unique_ptr<FrameBuffer> FrameBuffer::create(int width, int height, std::string* error) {
  // The table is loaded before the context check, so a failed create still resolves the functions
  // once.
  const FramebufferOES& oes = FramebufferOES::get();
  if (!hasCurrentContext()) {
    fail(error, "no current GL context");
    return nullptr;
  }
  if (!oes.complete()) {
    fail(error, "the OES frame-buffer functions are missing");
    return nullptr;
  }
  GLint largest = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_OES, &largest);
  // The limit comes from the current context; if the query left largest at 0, every size is
  // refused.
  if (width <= 0 || height <= 0 || width > largest || height > largest) {
    fail(error, "frame-buffer size out of range");
    return nullptr;
  }
  // Owned from here on, so on an incomplete status the destructor deletes the names already
  // generated.
  std::unique_ptr<FrameBuffer> buffer(new FrameBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  oes.genFramebuffers(1, &buffer->framebuffer_);
  oes.genRenderbuffers(1, &buffer->colour_);
  oes.genRenderbuffers(1, &buffer->depth_);
  oes.bindFramebuffer(GL_FRAMEBUFFER_OES, buffer->framebuffer_);
  oes.bindRenderbuffer(GL_RENDERBUFFER_OES, buffer->colour_);
  oes.renderbufferStorage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, width, height);
  oes.framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES,
                              buffer->colour_);
  oes.bindRenderbuffer(GL_RENDERBUFFER_OES, buffer->depth_);
  oes.renderbufferStorage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, width, height);
  oes.framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES,
                              buffer->depth_);
  GLenum status = oes.checkFramebufferStatus(GL_FRAMEBUFFER_OES);
  // After create, both the renderbuffer and the framebuffer bindings are left at 0.
  oes.bindRenderbuffer(GL_RENDERBUFFER_OES, 0);
  oes.bindFramebuffer(GL_FRAMEBUFFER_OES, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE_OES) {
    char text[64];
    std::snprintf(text, sizeof text, "frame buffer incomplete (0x%04x)", status);
    fail(error, text);
    return nullptr;
  }
  return buffer;
}

FrameBuffer::~FrameBuffer() {
  const FramebufferOES& oes = FramebufferOES::get();
  // GL names belong to a context; without one current, or without the functions, nothing is
  // deleted.
  if (!hasCurrentContext() || !oes.complete()) return;
  if (depth_) oes.deleteRenderbuffers(1, &depth_);
  if (colour_) oes.deleteRenderbuffers(1, &colour_);
  if (framebuffer_) oes.deleteFramebuffers(1, &framebuffer_);
}

void FrameBuffer::bind() {
  FramebufferOES::get().bindFramebuffer(GL_FRAMEBUFFER_OES, framebuffer_);
  // The viewport is set to the buffer's size; unbind() does not restore it.
  glViewport(0, 0, width_, height_);
}

void FrameBuffer::unbind() { FramebufferOES::get().bindFramebuffer(GL_FRAMEBUFFER_OES, 0); }

std::vector<std::uint8_t> FrameBuffer::read() {
  const FramebufferOES& oes = FramebufferOES::get();
  GLint previous = 0;
  // The caller's binding is read first and put back after the read, so read() does not change
  // which framebuffer is bound.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &previous);
  oes.bindFramebuffer(GL_FRAMEBUFFER_OES, framebuffer_);
  std::vector<std::uint8_t> pixels = readPixelsTopDown(0, 0, width_, height_);
  oes.bindFramebuffer(GL_FRAMEBUFFER_OES, static_cast<GLuint>(previous));
  return pixels;
}

}  // namespace platform::gfx
