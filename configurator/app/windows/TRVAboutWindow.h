/*
 * Declares the widget that implements the seam's setters and present(), so code knowing only the
 * seam can fill in the name and version texts.
 */
#pragma once
#include "configurator/engine/startup/AppDelegate.h"

#include <QWidget>

class QLabel;

// The about window: the program's icon, name and version.
class TRVAboutWindow : public QWidget, public TRVAboutWindowSeam {
    Q_OBJECT
public:
    explicit TRVAboutWindow(QWidget *parent = nullptr);

    void setProductName(const QString &name) override;
    void setVersion(const QString &version) override;
    void present() override;

    QLabel *aboutname = nullptr;
    QLabel *aboutversion = nullptr;
};
