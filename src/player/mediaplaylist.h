#pragma once
// The playlist of the player: the opened video first, then the folder's
// other movie files in the order the file system lists them. Paths are
// compared exactly (Linux file names differ by case).

#include "platform/mfc/cstring.h"

#include <vector>

class CMediaPlaylist {
public:
    // Builds the list for the folder of path, or only moves to path's entry
    // when it is in the current folder's list already; the same path again
    // changes nothing.
    void SetPlaylist(const CString& path);
    // Moves to the next / previous entry; false at the end / start or
    // without a list.
    bool Next();
    bool Previous();

    // The folder with its trailing '/' + the current name; "" without a list.
    CString GetCurrentFilePath() const;
    const CString& GetFolder() const { return m_playlistFolder; }
    const std::vector<CString>& GetNames() const { return m_playlist; }
    int GetIndex() const { return m_playlistIndex; }

private:
    CString m_playlistFolder;
    CString m_playlistSource;
    int m_playlistIndex = -1;
    std::vector<CString> m_playlist;
};
