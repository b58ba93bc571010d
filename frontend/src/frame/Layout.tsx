// The layout route around every screen: the selected server, the scaled
// canvas and the window's shape, the landing, the frame (or the bare login
// page on its picture), the update banner and the crash fallback.
import { useCallback, useEffect, useRef, useState } from 'react';
import { App as AntdApp, ConfigProvider } from 'antd';
import { Outlet, useLocation, useNavigate } from 'react-router-dom';

import { on, type CxsAddr } from '../runtime';
import { currentTable } from '../locales';
import { bindFeedback } from '../ui/feedback';
import UpdateHelp from '../updateHelp';
import { App, safeAck } from '../runtime';
import type { StartResult } from '../startup/appData';
import { showZtDialog } from '../startup/ztDialog';
import bgEn from '../assets/bg-en.svg';
import bgZh from '../assets/bg-zh.svg';
import { CANVAS, isDevHost } from './canvas';
import { AuthCtx, CxsCtx, MaxCtx, ScaleCtx, useLangCtx, type Auth } from './contexts';
import Crash from './Crash';
import Frame from './Frame';
import Stage, { useCanvasShape } from './Stage';
import { landingOnce } from './landing';
import { toggleMaximise } from './WindowButtons';

function FeedbackBinder() {
  const a = AntdApp.useApp();
  useEffect(() => bindFeedback(a), [a]);
  return null;
}

export default function Layout({ start }: { start: StartResult }) {
  const [cxs, setCxs] = useState<{ data: CxsAddr | null; err: string } | null>(null);
  const [auth, setAuth] = useState<Auth | null>(null);
  const [maximised, setMaximised] = useState(false);
  const [canvas, setCanvas] = useState<HTMLDivElement | null>(null);
  const [langKey] = useLangCtx();
  const { scale, resizing } = useCanvasShape();
  const navigate = useNavigate();
  const { pathname } = useLocation();

  useEffect(() => {
    void safeAck(App.GetCxsAddr).then((a) => setCxs({ data: a.data && a.data.api ? a.data : null, err: a.err }));
  }, []);

  useEffect(() => {
    if (start.ztErr !== undefined) showZtDialog(start.ztErr);
  }, [start]);

  // The landing navigates once; later moves belong to the user.
  const landed = useRef(false);
  useEffect(() => {
    let live = true;
    void landingOnce(start.data).then((l) => {
      if (!live) return;
      if (!landed.current) {
        landed.current = true;
        navigate(l.path, { replace: true });
      }
      setAuth(l.auth);
    });
    return () => {
      live = false;
    };
  }, [start, navigate]);

  // A click on a desktop notice (a watched machine dropped or came back)
  // brings the window back on the operations page.
  useEffect(() => on('window:notice', () => navigate('/cxs/ops/dtu')), [navigate]);

  const toggle = useCallback(() => setMaximised((m) => toggleMaximise(m)), []);
  const popupContainer = useCallback(() => canvas ?? document.body, [canvas]);

  const dev = isDevHost();
  const bare = pathname === '/login';
  const lang = ['en-US', 'tr-TR'].includes(currentTable().code) ? 'en' : 'zh';

  let body: React.ReactNode = null;
  if (!cxs || !cxs.data) {
    body = <div className="cx-start-error">{cxs?.err ?? ''}</div>;
  } else if (scale) {
    const canvasStyle: React.CSSProperties = dev
      ? { width: '100%', height: '100vh', position: 'relative' }
      : { width: CANVAS.w, height: CANVAS.h, transform: `scale(${scale.x}, ${scale.y})`, transformOrigin: '0 0' };
    const content = auth ? (
      bare ? (
        <div className="cx-bare" style={{ backgroundImage: `url(${lang === 'zh' ? bgZh : bgEn})` }}>
          <Outlet />
        </div>
      ) : (
        <Frame>
          <Outlet />
        </Frame>
      )
    ) : null;
    body = (
      <UpdateHelp>
        <div className="cx-viewport" style={dev ? undefined : { width: CANVAS.w * scale.x, height: CANVAS.h * scale.y }}>
          <div className="cx-canvas" ref={setCanvas} style={canvasStyle}>
            <Stage resizing={resizing}>
              <Crash key={langKey}>
                <div className="cx-screen-root">{content}</div>
              </Crash>
            </Stage>
          </div>
        </div>
      </UpdateHelp>
    );
  }

  return (
    <ConfigProvider getPopupContainer={popupContainer}>
      <AntdApp component={false}>
        <FeedbackBinder />
        <CxsCtx.Provider value={{ cxsAddr: cxs?.data ?? null }}>
          <ScaleCtx.Provider value={scale ?? { x: 1, y: 1 }}>
            <AuthCtx.Provider value={auth ?? { admin: false, user: false }}>
              <MaxCtx.Provider value={{ maximised, toggle }}>{body}</MaxCtx.Provider>
            </AuthCtx.Provider>
          </ScaleCtx.Provider>
        </CxsCtx.Provider>
      </AntdApp>
    </ConfigProvider>
  );
}
