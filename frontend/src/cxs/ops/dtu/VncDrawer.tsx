// The server's VNC page for a DTU in a drawer. The frame is emptied and
// removed before the drawer closes, so the remote screen's connection ends
// with it.
import { useEffect, useRef, useState } from 'react';
import { Drawer, Spin } from 'antd';
import { DesktopOutlined } from '@ant-design/icons';

import { t } from '../../../locales';
import type { OpsDtu } from '../api';

export interface VncDrawerProps {
  dtu: OpsDtu;
  url: string;
  onClose: () => void;
}

export const VNC_SETTLE_MS = 700;
export const VNC_CLOSE_MS = 500;

export default function VncDrawer({ dtu, url, onClose }: VncDrawerProps) {
  const frame = useRef<HTMLIFrameElement | null>(null);
  const [loading, setLoading] = useState(true);
  // The frame is filled once the drawer stands open, not in the click that
  // opens it: the window hands a page that a click loads to the system
  // browser, as a link the user follows.
  const [showFrame, setShowFrame] = useState(false);
  const [open, setOpen] = useState(true);
  const closing = useRef(false);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const close = () => {
    if (closing.current) return;
    closing.current = true;
    if (frame.current) frame.current.src = 'about:blank';
    setShowFrame(false);
    timers.current.push(
      setTimeout(() => {
        setOpen(false);
        onClose();
      }, VNC_CLOSE_MS),
    );
  };

  return (
    <Drawer
      open={open}
      width="80%"
      maskClosable={false}
      className="cx-vnc-drawer"
      destroyOnClose
      title={
        <span className="cx-vnc-title">
          <DesktopOutlined /> {dtu.name}({dtu.dn})
        </span>
      }
      onClose={close}
      afterOpenChange={(isOpen) => {
        if (isOpen && !closing.current) setShowFrame(true);
      }}
    >
      <Spin spinning={loading}>
        <div className="cx-vnc-box">
          {showFrame && (
            <iframe
              ref={frame}
              className="cx-vnc-frame"
              title={t('um91gp', 'VNC 查看')}
              // The server's page keeps its scripts, its own origin and
              // socket; it may not steer the window, open others, or save
              // files.
              sandbox="allow-scripts allow-same-origin"
              src={url}
              width="100%"
              height={800}
              onLoad={() => timers.current.push(setTimeout(() => setLoading(false), VNC_SETTLE_MS))}
            />
          )}
        </div>
      </Spin>
    </Drawer>
  );
}
