#pragma once
// Makes filters by a small integer id, keeps one filter per id and renders
// by id. Belongs to the thread whose GL context is current.

#include "ulvolib/autoref.h"
#include "ulvolib/glfilters/glfilter.h"

#include <map>
#include <memory>
#include <string>

class GLFilterCache {
public:
    // resourceDirectory: the folder of the colour lookup images. Null or
    // empty names no folder: the lookup filters then have no image.
    explicit GLFilterCache(const char* resourceDirectory);
    virtual ~GLFilterCache();
    GLFilterCache(const GLFilterCache&) = delete;
    GLFilterCache& operator=(const GLFilterCache&) = delete;

    // A new filter for the id (see the table in the implementation).
    GLFilter* createFilter(int id);
    // The cached filter for the id, made on first request.
    GLFilter* filterOfID(int id);

    // The filter's render: 0, or -1 when it did not draw.
    [[nodiscard]] int render(int filterID, float x, float y, float width, float height, GLuint texture, GLenum target);
    [[nodiscard]] int render(int filterID, float x, float y, float width, float height, GLuint texture, GLenum target,
                             int orientation, float texcoordOriginX, float texcoordOriginY, float texcoordSizeX,
                             float texcoordSizeY);
    [[nodiscard]] int render(int filterID, GLVAO* vertexArray, GLuint texture, GLenum target);

    // Releases every filter's GL objects and forgets the filters; a later
    // request makes them anew.
    void releaseGLObjects();

    static constexpr const char* kLookupVostrel = "lookup_vostrel.png";
    static constexpr const char* kLookupPondrija = "lookup_pondrija.png";

private:
    // A texture holding the lookup image, or -1 when it cannot be read.
    GLint loadLookupTexture(const char* imageName);

    std::unique_ptr<std::map<int, AutoRef<GLFilter>>> _filters;
    // Empty when the cache was given no folder.
    std::string _resourceDirectory;
};
