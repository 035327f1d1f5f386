/*
 * Builds the player's playlist from the opened video's folder and moves an index through it;
 * folder and name are split at the last '/', and GetCurrentFilePath joins them again.
 */
#include "player/mediaplaylist.h"

#include "app/localmediascanner.h"

#include <algorithm>

void CMediaPlaylist::SetPlaylist(const CString& path)
{
    if (path.IsEmpty() || path == m_playlistSource)
        return;
    const std::wstring& text = path.str();
    // For "/v/a.mp4" the folder is "/v/" and the name "a.mp4"; without a slash the folder is
    // empty.
    const size_t slash = text.find_last_of(L'/');
    const CString folder(slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1));
    const CString name(slash == std::wstring::npos ? text : text.substr(slash + 1));

    // A name already listed in the same folder only moves the index, with no rescan;
    // m_playlistSource keeps the path that built the list.
    if (folder == m_playlistFolder) {
        const auto it = std::find(m_playlist.begin(), m_playlist.end(), name);
        if (it != m_playlist.end()) {
            m_playlistIndex = static_cast<int>(it - m_playlist.begin());
            return;
        }
    }
    m_playlistFolder = folder;
    m_playlistSource = path;
    m_playlistIndex = 0;
    m_playlist.assign(1, name);
    // The scanner leaves a name out ignoring case, which would drop a
    // different file here: take all and skip the opened one exactly.
    std::vector<CString> others;
    CLocalMediaScanner().ListMediaFiles(folder, CString(), &others, TRUE);
    for (CString& other : others)
        if (other != name)
            m_playlist.push_back(std::move(other));
}

bool CMediaPlaylist::Next()
{
    // With three names, index 2 stays and false is returned.
    if (m_playlistIndex < 0 || m_playlistIndex + 1 >= static_cast<int>(m_playlist.size()))
        return false;
    ++m_playlistIndex;
    return true;
}

bool CMediaPlaylist::Previous()
{
    if (m_playlistIndex < 1)
        return false;
    --m_playlistIndex;
    return true;
}

CString CMediaPlaylist::GetCurrentFilePath() const
{
    if (m_playlistIndex < 0 || m_playlistIndex >= static_cast<int>(m_playlist.size()))
        return CString();
    return m_playlistFolder + m_playlist[static_cast<size_t>(m_playlistIndex)];
}
