#pragma once

// The window's side of the operation frame, private to frmVantrel's own files.

#include "app/frm_vantrel.h"

namespace vt {

// What an operation reports, shown by the window (on its own thread).
class frmVantrel::WindowReport final : public Report {
public:
    explicit WindowReport(frmVantrel& window)
        : m_w(window) {}
    void clear_log() override { m_w.clear_log(); }
    void log(const QString& line) override { m_w.add_to_log(line); }
    void status(const QString& text) override { m_w.set_status(text); }
    void busy(bool on) override {
        if (on)
            m_w.protect_form();
        else
            m_w.release_form();
    }
    void beep() override { m_w.beep(); }

private:
    frmVantrel& m_w;
};

// The window's dialogs, with the one common file dialog that starts with the name it held
// last (it serves the info file and the archive name alike).
class frmVantrel::WindowAsk final : public ForwardingDialogs {
public:
    explicit WindowAsk(frmVantrel& window)
        : ForwardingDialogs(*window.m_dialogs)
        , m_w(window) {}
    std::optional<QString> save_file(const QString& title, const QString& filter,
                                     const QString& start_file) override {
        const auto file = m_inner.save_file(
            title, filter, start_file.isEmpty() ? m_w.m_cmd_file_name : start_file);
        if (file) m_w.m_cmd_file_name = *file;
        return file;
    }

private:
    frmVantrel& m_w;
};

} // namespace vt
